// "Export as PNG": the diagram's viewport drawn at twice its size on the
// theme's surface colour, handed to the browser as a download.
import { toPng } from 'html-to-image';

export async function exportDiagramPng(area: HTMLElement | null, schema: string) {
  const viewport = area?.querySelector<HTMLElement>('.react-flow__viewport');
  if (!area || !viewport) return;
  try {
    const rect = area.getBoundingClientRect();
    const width = Math.round(rect.width);
    const height = Math.round(rect.height);
    const background = getComputedStyle(document.documentElement).getPropertyValue('--zdb-surface').trim() || '#ffffff';
    const url = await toPng(viewport, {
      backgroundColor: background,
      pixelRatio: 2,
      width,
      height,
      style: { width: `${width}px`, height: `${height}px`, transform: viewport.style.transform },
    });
    const link = document.createElement('a');
    link.href = url;
    link.download = `${schema}-er-diagram.png`;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } catch (err) {
    console.warn('ZevrinDB: exporting the diagram failed', err instanceof Error ? err.message : err);
  }
}
