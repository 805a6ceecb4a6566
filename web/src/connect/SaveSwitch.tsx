// "Save this connection", offered in the desktop only.
export function SaveSwitch({ desktop, checked, onChange }: { desktop: boolean; checked: boolean; onChange(value: boolean): void }) {
  if (!desktop) return null;
  return (
    <label className="zdb-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      Save this connection
    </label>
  );
}
