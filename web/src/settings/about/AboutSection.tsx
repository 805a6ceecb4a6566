import { useAppStore } from '../../stores/app';
import { BuildTable, LearnMore, PRODUCT_TEXT, useBuildInfo } from './AboutInfo';

export function AboutSection() {
  const standalone = useAppStore((s) => s.standalone);
  const info = useBuildInfo();
  return (
    <section aria-label="About">
      <h3>About</h3>
      <p>{PRODUCT_TEXT}</p>
      <BuildTable info={info} />
      {standalone ? <LearnMore /> : null}
    </section>
  );
}
