// Lints the scripts the executable embeds and runs inside pages, which live outside ui/: the
// framework's page scripts (framework/src/**/*.js) and the shell's theme scripts (shell/src/*.js).
// They are plain scripts, not modules, and run in every page, so they keep to the recommended
// rules with browser globals.
import js from '@eslint/js';
import { ESLint } from 'eslint';
import globals from 'globals';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const eslint = new ESLint({
  cwd: root,
  overrideConfigFile: true,
  overrideConfig: [
    js.configs.recommended,
    {
      files: ['**/*.js'],
      languageOptions: { sourceType: 'script', globals: globals.browser },
      // "catch (_)" marks an error that is deliberately dropped.
      rules: { 'no-unused-vars': ['error', { caughtErrorsIgnorePattern: '^_' }] },
    },
    // Evaluated as the body of a function that is handed hostSignal().
    {
      files: ['shell/src/theme_wake.js'],
      languageOptions: {
        parserOptions: { ecmaFeatures: { globalReturn: true } },
        globals: { hostSignal: 'readonly' },
      },
    },
  ],
});

const results = await eslint.lintFiles(['framework/src/**/*.js', 'shell/src/*.js']);
const problems = results.reduce((sum, file) => sum + file.errorCount + file.warningCount, 0);
if (problems > 0) {
  const formatter = await eslint.loadFormatter('stylish');
  process.stderr.write(await formatter.format(results));
  process.exitCode = 1;
}
