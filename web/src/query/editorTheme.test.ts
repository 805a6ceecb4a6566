import { AA_TEXT, contrastRatio } from '../ui/contrast';
import { EDITOR_PALETTES, TOKEN_KEYS } from './editorTheme';

describe('editor token colours pass AA contrast', () => {
  const cases = (['light', 'dark'] as const).flatMap((mode) =>
    TOKEN_KEYS.flatMap((key) => (['background', 'activeLine', 'gutter'] as const).map((ground) => [mode, key, ground] as const)),
  );
  test.each(cases)('%s %s on %s', (mode, key, ground) => {
    const p = EDITOR_PALETTES[mode];
    expect(contrastRatio(p[key], p[ground])).toBeGreaterThanOrEqual(AA_TEXT);
  });

  test('the contrast formula matches known pairs', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
    expect(contrastRatio('#ffffff', '#ffffff')).toBe(1);
  });
});
