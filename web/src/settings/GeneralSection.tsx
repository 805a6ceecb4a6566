import { useEffect, useState } from 'react';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import { COLOR_PRESETS, useThemeStore, type ThemeMode } from '../stores/theme';
import { useZoomStore } from '../stores/zoom';
import { ComboBox } from '../ui/ComboBox';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { NumericField } from '../ui/NumericField';
import { useProfileSettings } from './useProfileSettings';

const LOG_LEVELS = [
  { value: 'error', label: 'Error' },
  { value: 'warn', label: 'Warn' },
  { value: 'info', label: 'Info' },
  { value: 'debug', label: 'Debug' },
  { value: 'trace', label: 'Trace' },
];

const isVerbose = (level: string) => level === 'debug' || level === 'trace';

function Diagnostics() {
  const tag = useConnectionStore((s) => s.session?.connectionTag ?? null);
  const [fileLogging, setFileLogging] = useState(false);
  const [level, setLevel] = useState('info');
  const [asking, setAsking] = useState<string | null>(null);

  useEffect(() => {
    api
      .getLogLevel()
      .then((answer) => {
        setFileLogging(answer?.file_logging === true);
        if (typeof answer?.level === 'string') setLevel(answer.level);
      })
      .catch(() => undefined);
  }, [tag]);

  if (!fileLogging) return null;
  const apply = (next: string) => {
    setLevel(next);
    api.setLogLevel(next).catch(() => undefined);
  };
  const choose = (next: string) => {
    if (isVerbose(next) && !isVerbose(level)) setAsking(next);
    else apply(next);
  };
  return (
    <section aria-label="Diagnostics">
      <h4>Diagnostics</h4>
      <div className="zdb-field">
        <span>Log Level (session only)</span>
        <ComboBox label="Log Level (session only)" value={level} options={LOG_LEVELS} onChange={choose} keepOrder />
      </div>
      <button type="button" onClick={() => api.openLogDir().catch(() => undefined)}>
        Show Log Files...
      </button>
      <p className="zdb-muted">Resets on restart. Debug/Trace produce high log volume.</p>
      {asking ? (
        <ConfirmDialog
          title="Enable debug logging?"
          text="Debug logging writes query text to the log file on this computer, including queries that may contain passwords or encryption keys."
          explanation="Switch back to Info when you're done troubleshooting."
          confirmLabel="Enable"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            apply(asking);
            setAsking(null);
          }}
        />
      ) : null}
    </section>
  );
}

export function GeneralSection() {
  const { settings, saveError, update } = useProfileSettings();
  const { mode, colorPreset, setMode, setColorPreset } = useThemeStore();
  const { zoom, increase, decrease } = useZoomStore();
  const terminal = colorPreset === 'terminal';
  const modes: Array<[ThemeMode, string]> = [
    ['light', 'Light'],
    ['dark', 'Dark'],
    ['system', 'System'],
  ];
  return (
    <section aria-label="General">
      <h3>General</h3>
      <h4>Appearance</h4>
      <fieldset>
        <legend>Theme</legend>
        {modes.map(([value, label]) => {
          const disabled = terminal && value !== 'dark';
          return (
            <label key={value} title={disabled ? 'Terminal preset requires Dark mode' : undefined}>
              <input type="radio" name="zdb-theme" value={value} checked={mode === value} disabled={disabled} onChange={() => setMode(value)} />
              {label}
            </label>
          );
        })}
        {terminal ? <p className="zdb-muted">Terminal preset requires Dark mode.</p> : null}
      </fieldset>
      <fieldset>
        <legend>Color Preset</legend>
        {COLOR_PRESETS.map((p) => (
          <button key={p.id} type="button" aria-pressed={p.id === colorPreset} onClick={() => setColorPreset(p.id)}>
            <span className="zdb-swatch" style={{ background: p.primary }} />
            {p.name}
          </button>
        ))}
      </fieldset>
      <div className="zdb-field">
        <span>Zoom</span>
        <button type="button" aria-label="Decrease zoom" onClick={decrease}>
          -
        </button>
        <span>{zoom}%</span>
        <button type="button" aria-label="Increase zoom" onClick={increase}>
          +
        </button>
      </div>
      <h4>Connection Defaults</h4>
      <NumericField label="Connect Timeout (seconds)" value={Number(settings.connect_timeout)} min={1} max={300} onCommit={(v) => void update('connect_timeout', v)} />
      {saveError ? <p role="alert">Could not save Connect Timeout. Change the value to try again.</p> : null}
      <Diagnostics />
    </section>
  );
}
