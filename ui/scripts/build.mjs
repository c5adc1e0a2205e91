// Builds the page into dist/: the two bundles, the start page, the style sheet and Plotly.
// The layout under dist/ mirrors the paths the start page requests ("dist/main.js", "js/plotly.min.js").
import { build } from 'esbuild';
import { cpSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'dist');
const require = createRequire(import.meta.url);

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'js'), { recursive: true });

const common = {
  bundle: true,
  format: 'esm',
  target: 'es2022',
  sourcemap: true,
  minify: false,
  logLevel: 'warning',
};

await Promise.all([
  build({ ...common, entryPoints: [join(root, 'src/main.ts')], outfile: join(out, 'dist/main.js') }),
  build({
    ...common,
    entryPoints: [join(root, 'src/three-viewer.ts')],
    outfile: join(out, 'dist/three-viewer.js'),
  }),
]);

cpSync(join(root, 'index.html'), join(out, 'index.html'));
cpSync(join(root, 'styles.css'), join(out, 'styles.css'));
cpSync(require.resolve('plotly.js-dist-min/plotly.min.js'), join(out, 'js/plotly.min.js'));
// Plain static files (scripts outside the bundles, icons) are copied as they are.
const staticDir = join(root, 'static');
if (existsSync(staticDir)) cpSync(staticDir, out, { recursive: true });
