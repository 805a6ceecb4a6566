export const AUTO_LOCK_CHOICES: Array<[number, string]> = [
  [1, '1 minute'],
  [5, '5 minutes'],
  [10, '10 minutes'],
  [15, '15 minutes'],
  [30, '30 minutes'],
  [60, '1 hour'],
  [120, '2 hours'],
  [240, '4 hours'],
  [480, '8 hours'],
  [1440, '24 hours'],
  [0, 'Never'],
];

export const MAX_IDLE_MINUTES = 1440;

// Whole minutes from "Never" (0) to a day.
export function clampIdleMinutes(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(MAX_IDLE_MINUTES, Math.max(0, Math.round(value)));
}
