import { Dialog } from '../ui/Dialog';
import { BuildTable, LearnMore, PRODUCT_TEXT, useBuildInfo } from '../settings/about/AboutInfo';

export function AboutDialog({ onClose }: { onClose(): void }) {
  const info = useBuildInfo();
  return (
    <Dialog title="About ZevrinDB" onClose={onClose} layer={1400} testId="about-dialog">
      <div className="zdb-about">
        <div className="zdb-about-head">
          <img src="/favicon.svg" alt="" width={40} height={40} />
          <div>
            <strong>ZevrinDB</strong>
            <div className="zdb-muted" data-testid="about-version">
              {info.version ? `Version ${info.version}` : 'Loading…'}
            </div>
          </div>
        </div>
        <p>{PRODUCT_TEXT}</p>
        <BuildTable info={info} />
        <LearnMore />
        <p className="zdb-muted zdb-about-footer">© {new Date().getFullYear()} Zevrin</p>
      </div>
    </Dialog>
  );
}
