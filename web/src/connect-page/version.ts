// Whether published version `a` is newer than `b` (semantic versions with
// pre-release parts; build suffixes are ignored).
interface Parsed {
  core: [number, number, number];
  pre: string | null;
}

function parse(text: string): Parsed {
  let t = text.trim();
  if (t.startsWith('v') || t.startsWith('V')) t = t.slice(1);
  const plus = t.indexOf('+');
  if (plus !== -1) t = t.slice(0, plus);
  const dash = t.indexOf('-');
  const core = dash === -1 ? t : t.slice(0, dash);
  const pre = dash === -1 ? null : t.slice(dash + 1);
  const nums = core.split('.');
  const num = (i: number) => {
    const part = nums[i];
    return part !== undefined && /^\d+$/.test(part) ? Number(part) : 0;
  };
  return { core: [num(0), num(1), num(2)], pre };
}

type Piece = number | string;

function pieces(pre: string): Piece[] {
  const out: Piece[] = [];
  for (const part of pre.split('.')) {
    for (const run of part.match(/\d+|\D+/g) ?? []) out.push(/^\d/.test(run) ? Number(run) : run);
  }
  return out;
}

function comparePiece(a: Piece, b: Piece): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (typeof a === 'number') return -1;
  if (typeof b === 'number') return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

function comparePre(a: string, b: string): number {
  const pa = pieces(a);
  const pb = pieces(b);
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const c = comparePiece(pa[i], pb[i]);
    if (c !== 0) return c;
  }
  return pa.length - pb.length;
}

export function isNewerVersion(a: string, b: string): boolean {
  const va = parse(a);
  const vb = parse(b);
  for (let i = 0; i < 3; i++) {
    if (va.core[i] !== vb.core[i]) return va.core[i] > vb.core[i];
  }
  if (va.pre === null) return vb.pre !== null;
  if (vb.pre === null) return false;
  return comparePre(va.pre, vb.pre) > 0;
}
