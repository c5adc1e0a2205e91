// Builds the page into dist/: the two bundles, the start page, the style sheet and Plotly.
// The layout under dist/ mirrors the paths the start page requests ("dist/main.js", "js/plotly.min.js").
import { build } from 'esbuild';
import { cpSync, mkdirSync, rmSync, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');
// Built into a staging folder first; only files whose bytes changed are then copied into dist/, so
// an unchanged page keeps its file times and the program's asset table is not rebuilt for nothing.
const out = join(root, 'dist.staging');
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
  // The 3-D view's compartment controls and controller: two small module scripts of their own.
  build({
    ...common,
    entryPoints: [join(root, 'src/compartments/controls.ts')],
    outfile: join(out, 'js/compartment-controls.js'),
  }),
  build({
    ...common,
    entryPoints: [join(root, 'src/compartments/controller.ts')],
    outfile: join(out, 'js/3d-viewer-controller.js'),
  }),
]);

cpSync(join(root, 'index.html'), join(out, 'index.html'));
cpSync(join(root, 'styles.css'), join(out, 'styles.css'));
cpSync(require.resolve('plotly.js-dist-min/plotly.min.js'), join(out, 'js/plotly.min.js'));
// Plain static files (scripts outside the bundles, icons) are copied as they are.
const staticDir = join(root, 'static');
if (existsSync(staticDir)) cpSync(staticDir, out, { recursive: true });

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, name))
    .filter((path) => statSync(path).isFile())
    .map((path) => relative(dir, path));
}
const built = new Set(filesUnder(out));
for (const name of built) {
  const from = join(out, name);
  const to = join(dist, name);
  if (!existsSync(to) || !readFileSync(from).equals(readFileSync(to))) {
    mkdirSync(dirname(to), { recursive: true });
    cpSync(from, to);
  }
}
for (const name of filesUnder(dist)) if (!built.has(name)) rmSync(join(dist, name));
rmSync(out, { recursive: true, force: true });
