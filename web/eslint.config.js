// Lint for the page's sources, tests and browser checks.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config({ ignores: ['dist/', 'embed/', 'node_modules/'] }, js.configs.recommended, ...tseslint.configs.recommended, reactHooks.configs.flat.recommended, {
  languageOptions: { globals: { ...globals.browser, ...globals.node } },
  rules: {
    // Latest props and callbacks are kept in refs on purpose, read by timers and sockets.
    'react-hooks/refs': 'off',
    // Screens reset their state in an effect when their keys change; that is the pattern here.
    'react-hooks/set-state-in-effect': 'off',
    // Writing to DOM nodes, forwarded refs and window hand-offs is what those lines are for.
    'react-hooks/immutability': 'off',
    // tsc's noUnusedLocals/noUnusedParameters already reject these; `_name` marks a deliberate gap.
    '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
  },
});
