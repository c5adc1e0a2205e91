// Drives the real window (GTK + WebKitGTK) through quitting while a command holds the database
// (release_scenario.mjs). Run inside xvfb-run with node's --experimental-websocket. SIGTERM (or the
// signal given, SIGHUP for a closed terminal) closes the window as its close button does (a delete
// event, then the event loop ends); what the user then finds goes to result.json in the out folder.
//   node --experimental-websocket window_release.mjs <selvane> <out dir> <swc file> [signal]
import { driveWindow, invoke, waitFor } from "./inspector.mjs";
import { quitWhileAnImportHoldsTheDatabase } from "./release_scenario.mjs";
import { scaled } from "./support.mjs";

const [selvane, outDir, swc, signal = "SIGTERM"] = process.argv.slice(2);
// On an idle machine: waitFor and invoke stretch it with the load themselves.
const limitMs = 60000;
const result = {};
await driveWindow({ selvane, outDir, result }, async (page, program) => {
  Object.assign(result, await quitWhileAnImportHoldsTheDatabase({
    folder: outDir,
    swc,
    program,
    client: {
      call: (cmd, args = {}) => invoke(page, cmd, args, limitMs),
      evaluate: (expression) => page.evaluate(expression),
      waitUntil: (expression) => waitFor(page, expression, limitMs),
    },
    quit: () => program.child.kill(signal),
    limitMs: scaled(limitMs),
  }));
});
