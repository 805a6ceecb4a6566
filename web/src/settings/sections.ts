export interface SectionInfo {
  id: string;
  label: string;
  keywords: string[];
}

export const SECTIONS: SectionInfo[] = [
  // Beside the topics, the labels of the section's own fields, which a search
  // must find too.
  {
    id: 'general',
    label: 'General',
    keywords: [
      'theme',
      'dark',
      'light',
      'color',
      'preset',
      'font',
      'size',
      'spacing',
      'zoom',
      'animation',
      'appearance',
      'connection defaults',
      'connect timeout',
      'diagnostics',
      'log level',
    ],
  },
  {
    id: 'editor',
    label: 'Editor',
    keywords: ['page', 'timeout', 'limit', 'read-only', 'readonly', 'autocomplete', 'suggest', 'query', 'safety', 'graph', 'er', 'diagram', 'tables'],
  },
  { id: 'ai', label: 'AI', keywords: ['provider', 'model', 'api key', 'openai', 'anthropic', 'gemini', 'azure', 'bedrock', 'vertex', 'region', 'zevrinai'] },
  { id: 'connections', label: 'Connections', keywords: ['database', 'saved', 'password', 'host', 'port', 'postgres', 'mysql', 'sqlite'] },
  { id: 'storage', label: 'Storage', keywords: ['zsm', 'token', 'vault', 'zevrin', 'keychain', 'local', 'backend'] },
  { id: 'mcp', label: 'MCP', keywords: ['mcp', 'agent', 'ai agent', 'claude', 'pairing', 'paired', 'client', 'allowlist', 'revoke', 'model context protocol', 'tool'] },
  { id: 'keyboard', label: 'Keyboard', keywords: ['shortcut', 'hotkey', 'command', 'navigation', 'tab', 'connection', 'query', 'keyboard', 'keybinding', 'setting', 'preference'] },
  { id: 'lock', label: 'Lock', keywords: ['lock', 'unlock', 'biometric', 'touch id', 'windows hello', 'idle', 'timeout', 'master key', 'authentication'] },
  { id: 'about', label: 'About', keywords: ['about', 'version', 'build', 'zevrin', 'docs', 'documentation', 'support', 'help', 'disconnect', 'switch', 'pam'] },
];

export function offeredSections(standalone: boolean, mcpAvailable: boolean): SectionInfo[] {
  return SECTIONS.filter((s) => (s.id === 'lock' ? standalone : s.id === 'mcp' ? standalone && mcpAvailable : true));
}

export function filterSections(sections: SectionInfo[], query: string): SectionInfo[] {
  const q = query.trim().toLowerCase();
  if (!q) return sections;
  return sections.filter((s) => s.label.toLowerCase().includes(q) || s.keywords.some((k) => k.toLowerCase().includes(q)));
}

// The section to show: the chosen one while it passes the filter.
export function visibleSection(sections: SectionInfo[], chosen: string): string {
  if (sections.some((s) => s.id === chosen)) return chosen;
  return sections[0]?.id ?? 'general';
}
