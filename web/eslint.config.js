import js from '@eslint/js';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import { readdirSync } from 'node:fs';

// The walls between the page's areas. kit is pure UI; api (the service) and native (the shell) never
// reach each other; screens (features/<name>) use app, hooks, kit, api and native, and another screen
// only through its index.ts.
const AREAS = ['app', 'features', 'hooks', 'kit', 'api', 'native'];
const FEATURES = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

function areaImports(...areas) {
  return areas.map((area) => ({
    regex: `^(\\.\\./)+${area}(/|$)`,
    message: `This area does not import from ${area}/.`,
  }));
}

function wall(area, forbidden) {
  return {
    files: [`src/${area}/**/*.{ts,tsx}`],
    rules: { 'no-restricted-imports': ['error', { patterns: areaImports(...forbidden) }] },
  };
}

function featureWall(name) {
  const others = FEATURES.filter((other) => other !== name);
  const patterns = [...areaImports('features')];
  if (others.length > 0) {
    patterns.push({
      regex: `^(\\.\\./)+(features/)?(${others.join('|')})/(?!index$).+`,
      message: 'Another screen is reached only through its index.ts.',
    });
  }
  return {
    files: [`src/features/${name}/**/*.{ts,tsx}`],
    rules: { 'no-restricted-imports': ['error', { patterns }] },
  };
}

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: {
      ecmaVersion: 2023,
      globals: { ...globals.browser, ...globals.node },
    },
    settings: { react: { version: 'detect' } },
    plugins: { react, 'react-hooks': reactHooks },
    rules: {
      ...react.configs.recommended.rules,
      ...react.configs['jsx-runtime'].rules,
      ...reactHooks.configs.recommended.rules,
      // Nothing from the service or a file name is ever inserted as markup.
      'react/no-danger': 'error',
      'react/no-danger-with-children': 'error',
      'react/jsx-no-target-blank': 'error',
      'react/jsx-no-script-url': 'error',
      'react/prop-types': 'off',
      'react/display-name': 'off',
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: 'Build elements; never insert text as markup.' },
        { property: 'outerHTML', message: 'Build elements; never insert text as markup.' },
        { property: 'insertAdjacentHTML', message: 'Build elements; never insert text as markup.' },
      ],
      'no-restricted-syntax': [
        'error',
        {
          selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
          message: 'Never insert markup: render text.',
        },
      ],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  wall('kit', AREAS.filter((a) => a !== 'kit')),
  wall('api', ['app', 'features', 'hooks', 'kit', 'native']),
  wall('native', ['app', 'features', 'hooks', 'kit', 'api']),
  wall('hooks', ['app', 'features']),
  wall('app', ['features']),
  ...FEATURES.map(featureWall),
  {
    files: ['**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node } },
  },
);
