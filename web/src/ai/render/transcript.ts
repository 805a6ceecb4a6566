// The saved conversation: a stand-alone HTML copy of the rendered message
// list. It carries the page's colour variables and the chat's own rules, and
// no script of any kind, whatever the model wrote.
import { exportStamp } from '../../grid/download';
import { escapeHtml } from '../../notebook/markdown';

export function transcriptFileName(now: Date = new Date()): string {
  return `zevrinai-chat-${exportStamp(now)}.html`;
}

type RuleHolder = { cssRules: CSSRuleList };

// The chat's classes share one prefix; their rules make the copy read as the
// panel did.
const CHAT_CLASS = 'zdb-ai';

interface PageStyles {
  variables: Set<string>;
  chatRules: string[];
}

function readRules(rules: CSSRuleList, into: PageStyles): void {
  for (const rule of Array.from(rules)) {
    const style = (rule as CSSStyleRule).style;
    if (style) {
      for (let i = 0; i < style.length; i++) if (style[i].startsWith('--')) into.variables.add(style[i]);
    }
    const selector = (rule as CSSStyleRule).selectorText;
    if (selector?.includes(CHAT_CLASS)) into.chatRules.push(rule.cssText);
    // Media, supports and layer blocks hold rules of their own.
    const nested = (rule as Partial<RuleHolder>).cssRules;
    if (nested && !selector) {
      const inner: PageStyles = { variables: into.variables, chatRules: [] };
      readRules(nested, inner);
      const condition = (rule as CSSMediaRule).media?.mediaText;
      if (inner.chatRules.length) into.chatRules.push(condition ? `@media ${condition} {\n${inner.chatRules.join('\n')}\n}` : inner.chatRules.join('\n'));
    }
  }
}

function readPageStyles(): PageStyles {
  const styles: PageStyles = { variables: new Set(), chatRules: [] };
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue; // a cross-origin sheet cannot be read
    }
    readRules(rules, styles);
  }
  // The theme sets its preset colours inline on the root.
  const rootStyle = document.documentElement.style;
  for (let i = 0; i < rootStyle.length; i++) if (rootStyle[i].startsWith('--')) styles.variables.add(rootStyle[i]);
  return styles;
}

// Each custom property with its current value where the list is.
function currentValues(names: Set<string>, scope: Element): [string, string][] {
  const here = getComputedStyle(scope);
  const root = getComputedStyle(document.documentElement);
  const out: [string, string][] = [];
  for (const name of names) {
    const value = (here.getPropertyValue(name) || root.getPropertyValue(name)).trim();
    if (value) out.push([name, value]);
  }
  return out;
}

const URL_ATTRIBUTES = ['href', 'src', 'xlink:href', 'action', 'formaction'];

function stripActive(root: Element): void {
  root.querySelectorAll('script, [data-transcript-skip]').forEach((el) => el.remove());
  for (const el of [root, ...Array.from(root.querySelectorAll('*'))]) {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const scriptUrl = URL_ATTRIBUTES.includes(name) && /^\s*javascript:/i.test(attr.value);
      if (name.startsWith('on') || scriptUrl) el.removeAttribute(attr.name);
    }
  }
}

const PAGE_CSS = `
body { margin: 0 auto; max-width: 960px; padding: 24px; background: var(--zdb-surface, #fff); color: var(--zdb-text, #1f2328);
  font-family: var(--zdb-font-sans, system-ui, sans-serif); font-size: var(--zdb-text-md, 13px); line-height: 1.45; }
header { margin-bottom: 16px; padding-bottom: 8px; border-bottom: 1px solid var(--zdb-border-color, #dfe2e7); }
header h1 { margin: 0 0 4px; font-size: 18px; }
header p { margin: 0; color: var(--zdb-text-muted, #59616d); font-size: 12px; }
`;

export function buildTranscriptHtml(messageList: HTMLElement, now: Date = new Date()): string {
  const copy = messageList.cloneNode(true) as HTMLElement;
  stripActive(copy);
  const list = copy.matches('[data-transcript-list]') ? copy : (copy.querySelector<HTMLElement>('[data-transcript-list]') ?? copy);
  list.style.height = 'auto';
  list.style.maxHeight = 'none';
  list.style.overflow = 'visible';

  const dark = document.documentElement.classList.contains('dark');
  const page = readPageStyles();
  const variables = currentValues(page.variables, messageList)
    .map(([name, value]) => `  ${name}: ${value};`)
    .join('\n');
  // The page's own rules, but nothing in them may close the style element.
  const style = `:root {\n${variables}\n  color-scheme: ${dark ? 'dark' : 'light'};\n}\n${PAGE_CSS}\n${page.chatRules.join('\n')}`.replace(/</g, '\\3c ');
  const when = escapeHtml(now.toLocaleString());
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZevrinAI conversation — ${when}</title>
<style>
${style}
</style>
</head>
<body>
<header><h1>ZevrinAI conversation</h1><p>Exported ${when} from ZevrinDB</p></header>
<main>
${copy.outerHTML}
</main>
</body>
</html>
`;
}
