// The Data Loader as a new user meets it, in headless Chromium against `selvane --headless`: three
// real folders imported with batch metadata typed for two of them and values typed in the preview for
// the third, every stored neuron checked by SQL against what the user gave; files that cannot be
// imported listed with their reasons; a database closed after drawing plots; a moved folder relocated
// and counted; a reload with a database open. Screenshots go to build/test-output/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chromium,
  chromiumArgs,
  chromiumPath,
  closeSession,
  countCallsInFlight,
  dataDir,
  makeHome,
  recordNotifications,
  root,
  scaled,
  startHeadless,
  waitSettled,
  waitUntil,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

function sql(dbPath, query) {
  return execFileSync("sqlite3", ["-separator", "|", dbPath, query], { encoding: "utf8" }).trim();
}

describe("the data loader stores what the user typed and tells the truth about the database", () => {
  let home;
  let app;
  let browser;
  let page;
  let answersFile;
  let dbPath;
  const dialogs = [];
  const confirmAnswers = [];
  const pageErrors = [];

  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `metadata-${name}.png`) });
  const clearNotes = () => page.evaluate(() => (window.__notes.length = 0));
  async function waitNote(pattern, timeout = scaled(60000)) {
    const handle = await page
      .waitForFunction((source) => window.__notes.find((n) => new RegExp(source).test(n.text)) ?? null, pattern.source, {
        timeout,
      })
      .catch(async () => {
        assert.fail(`no notification ${pattern}; seen: ${JSON.stringify(await page.evaluate(() => window.__notes))}`);
      });
    return handle.jsonValue();
  }
  async function waitDialog(count) {
    await waitUntil(`question ${count} of the page`, () => dialogs.length >= count, scaled(30000));
    return dialogs[count - 1];
  }
  const reportLines = () =>
    page.$$eval("#ws-file-report-list li", (items) =>
      items.map((li) => ({
        name: li.querySelector(".ws-file-report-name").textContent,
        reason: li.querySelector(".ws-file-report-reason").textContent,
      })),
    );

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-metadata-e2e-");
    answersFile = path.join(home.home, "dialog-answers.json");
    answer();
    dbPath = path.join(home.home, "cells.db");
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answersFile });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(scaled(30000));
    page.on("pageerror", (e) => pageErrors.push(e.message));
    page.on("dialog", async (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      if (dialog.type() === "confirm" && confirmAnswers.length > 0 && !confirmAnswers.shift()) await dialog.dismiss();
      else await dialog.accept();
    });
    await page.addInitScript(recordNotifications);
    await page.addInitScript(countCallsInFlight);
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(30000) });
  });

  after(() => closeSession({ browser, app, home }));

  test("three real folders: typed batch metadata is kept, a file-name guess fills only empty fields", async () => {
    answer(dbPath);
    await page.click("#ws-new-db-btn");
    await waitNote(/^Created new database/);
    await page.click("#ws-continue-data-btn");
    // An open, empty database says so, not "open or create a database".
    assert.match(await page.textContent("#ws-database-list"), /^This database is empty\./);

    const folders = ["neurom", "morphio", "tmd"].map((f) => path.join(dataDir, f));
    await clearNotes();
    answer(folders);
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 3 directories: \d+ files loaded/);
    const editor = page.locator("#ws-batch-metadata-overlay");
    await editor.waitFor();
    // The first folder: the metadata of the report that found the fault.
    await editor.locator('input[data-field="species"]').fill("rat");
    await editor.locator('input[data-field="brainRegion"]').fill("somatosensory cortex");
    await editor.locator('input[data-field="cellType"]').fill("pyramidal");
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await waitNote(/^Batch metadata saved$/);
    // The second: a species and a cell type, no region.
    await page.locator(".ws-batch").nth(1).getByRole("button", { name: "Edit" }).click();
    await editor.waitFor();
    await editor.locator('input[data-field="species"]').fill("mouse");
    await editor.locator('input[data-field="cellType"]').fill("granule");
    await clearNotes();
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await waitNote(/^Batch metadata saved$/);

    // Each folder's files by name; the ASC files and unreadable files listed with their reasons.
    const listed = await page.locator(".ws-batch").nth(0).locator(".ws-file-path").allTextContents();
    const byName = (a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0);
    assert.deepEqual(listed, [...listed].sort(byName));
    const report = await reportLines();
    const asc = report.filter((l) => l.name.endsWith(".asc"));
    assert.ok(asc.some((l) => l.name === "morphio/markers.asc"), JSON.stringify(report));
    for (const line of asc) assert.equal(line.reason, "ASC file: only SWC files are imported from a folder");
    await shot("1-folders");

    await page.click("#ws-select-all-dir-btn");
    await page.click("#ws-import-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    const row = (file) => page.locator(`#ws-metadata-tbody tr:has(td.ws-preview-file:text-is("${file}"))`);
    // Names that the patterns once read as species "Neuron", region "zero" and the like.
    const candidates = ["Neuron_zero_length_segments.swc", "Neuron_disconnected_components.swc", "Single_apical_no_soma.swc"];
    let guessed = null;
    for (const name of candidates) if (!guessed && (await row(name).count()) === 1) guessed = row(name);
    assert.ok(guessed, "a file whose name a pattern matches is in the preview");
    assert.equal(await guessed.locator('input[data-field="species"]').inputValue(), "rat");
    assert.equal(await guessed.locator('input[data-field="species"]').getAttribute("data-source"), "batch");
    assert.equal(await guessed.locator('input[data-field="brainRegion"]').inputValue(), "somatosensory cortex");
    assert.equal(await guessed.locator('input[data-field="cellType"]').inputValue(), "pyramidal");
    // Typed in the preview: the third folder's file, and a region for one file of the second.
    const tmdRow = row("C010398B-P2.CNG.swc");
    await tmdRow.locator('input[data-field="species"]').fill("cat");
    await tmdRow.locator('input[data-field="brainRegion"]').fill("visual cortex");
    await row("simple-all-types.swc").locator('input[data-field="brainRegion"]').fill("CA1");
    assert.equal(await tmdRow.locator('input[data-field="species"]').getAttribute("data-source"), "typed");
    assert.equal(await tmdRow.locator(".ws-value-source").first().textContent(), "typed");

    // What each row gives, as the user sees it before confirming.
    const given = await page.$$eval("#ws-metadata-tbody tr", (rows) =>
      rows.map((r) => {
        const value = (key) => r.querySelector(`input[data-field="${key}"]`).value.trim() || null;
        return {
          file: r.querySelector("td.ws-preview-file").textContent,
          species: value("species"),
          brainRegion: value("brainRegion"),
          cellType: value("cellType"),
        };
      }),
    );
    for (const g of given.filter((g) => !g.file.startsWith("C010398B") && g.species !== "mouse")) {
      assert.deepEqual([g.species, g.brainRegion, g.cellType], ["rat", "somatosensory cortex", "pyramidal"], g.file);
    }
    await shot("2-preview");
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNote(/^Imported \d+ files/, scaled(180000));

    const stored = sql(dbPath, "SELECT name, species, brain_region, json_extract(metadata, '$.cell_type') FROM neurons ORDER BY name")
      .split("\n")
      .map((line) => line.split("|"));
    assert.ok(stored.length >= given.length - 5, `stored ${stored.length} of ${given.length}`);
    const rowOf = new Map(given.map((g) => [g.file.replace(/\.swc$/, ""), g]));
    for (const [name, species, region, cellType] of stored) {
      const g = rowOf.get(name);
      assert.ok(g, `a stored neuron no row gave: ${name}`);
      assert.deepEqual([species, region, cellType], [g.species ?? "", g.brainRegion ?? "", g.cellType ?? ""], name);
    }
    const tmd = stored.find(([name]) => name === "C010398B-P2.CNG");
    assert.deepEqual(tmd, ["C010398B-P2.CNG", "cat", "visual cortex", ""]);
    assert.deepEqual(stored.find(([name]) => name === "simple-all-types"), ["simple-all-types", "mouse", "CA1", "granule"]);
    // Empty fields are stored as absent, not as text.
    assert.equal(sql(dbPath, "SELECT COUNT(*) FROM neurons WHERE json_extract(metadata, '$.cell_type') = '' OR brain_region = ''"), "0");
    await shot("3-imported");
  });

  test("a folder with an ASC file and a malformed file lists both; Import Files lists failed and skipped files", async () => {
    const folder = path.join(home.home, "mixed");
    mkdirSync(folder);
    copyFileSync(path.join(dataDir, "neurom/simple.swc"), path.join(folder, "simple.swc"));
    copyFileSync(path.join(dataDir, "morphio/markers.asc"), path.join(folder, "traced.asc"));
    writeFileSync(path.join(folder, "malformed.swc"), "# six fields\n1 1 0 0 0 1\n");
    await clearNotes();
    answer([folder]);
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 1 directory: 1 files loaded/);
    await page.locator("#ws-batch-metadata-overlay").getByRole("button", { name: "Cancel" }).click();
    const report = await reportLines();
    const malformed = report.find((l) => l.name === "mixed/malformed.swc");
    assert.ok(malformed, JSON.stringify(report));
    assert.match(malformed.reason, /^Parse error: Error parsing line 2: 1 1 0 0 0 1 - /);
    assert.equal(malformed.reason.split("1 1 0 0 0 1").length, 2, `the line quoted once: ${malformed.reason}`);
    assert.deepEqual(report.find((l) => l.name === "mixed/traced.asc"), {
      name: "mixed/traced.asc",
      reason: "ASC file: only SWC files are imported from a folder",
    });
    await shot("4-folder-report");

    // Import Files: one file stored already (skipped), one malformed (failed), one new.
    await clearNotes();
    answer([path.join(dataDir, "neurom/Neuron.swc"), path.join(folder, "malformed.swc"), path.join(folder, "simple.swc")]);
    await page.click("#ws-import-files-to-db-btn");
    await waitNote(/^Imported \d+ neuron\(s\)/);
    const lines = await reportLines();
    assert.deepEqual(lines.find((l) => l.name === "Neuron"), { name: "Neuron", reason: "skipped: a neuron of this name is already stored" });
    const failed = lines.find((l) => l.name === "malformed.swc" || l.name === "malformed");
    assert.ok(failed, JSON.stringify(lines));
    assert.match(failed.reason, /Parse error/);
    await shot("5-import-files-report");
  });

  test("a reload with a database open shows that database", async () => {
    const count = Number(sql(dbPath, "SELECT COUNT(*) FROM neurons"));
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(30000) });
    await page.waitForFunction(() => document.getElementById("ws-post-db-section")?.style.display !== "none");
    assert.equal(await page.textContent("#ws-post-db-name"), "cells.db");
    assert.equal(await page.textContent("#ws-post-db-stats"), `${count} neurons`);
    await page.click("#ws-continue-data-btn");
    assert.equal(await page.locator("#ws-database-list .ws-neuron-item").count(), count);
    assert.match(await page.textContent("#ws-database-status"), /^cells\.db/);
    await shot("6-after-reload");
  });

  test("after drawing plots the database closes; with a change, Close says the change stays and closes", async () => {
    // Saved: nothing is left to save before the plots are drawn.
    await page.evaluate(() => window.__SELVANE_SHELL__.invoke("clear_database_changes"));
    if (await page.isEnabled("#ws-save-db-btn")) await page.click("#ws-save-db-btn");
    // The hexplot of the database, then the evolving-quadric chart, which recomputes derived rows.
    await page.evaluate(() => window.switchView("plot"));
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg", { timeout: scaled(120000) });
    await page.evaluate(() => window.switchView("evolving-quadric"));
    await page.click("#eq-select-all-btn");
    await page.click("#eq-generate-btn");
    await page.waitForSelector("#eq-plotly-container .main-svg", { timeout: scaled(180000) });
    await shot("7-eq-chart");
    await page.evaluate(() => window.switchView("main"));
    const asked = dialogs.length;
    await clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    await waitNote(/^Database closed$/);
    assert.equal(dialogs.length, asked, "nothing to save, nothing asked");

    // A change, then Close: the question, answered yes, closes without saving.
    answer(dbPath);
    await clearNotes();
    await page.click("#ws-back-btn");
    await page.click("#ws-open-db-btn");
    await waitNote(/^Opened database/);
    await page.click("#ws-continue-data-btn");
    const late = path.join(home.home, "late");
    mkdirSync(late);
    copyFileSync(path.join(dataDir, "neurom/strahler.swc"), path.join(late, "late_cell.swc"));
    await clearNotes();
    answer([late]);
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 1 directory/);
    await page.locator("#ws-batch-metadata-overlay").getByRole("button", { name: "Cancel" }).click();
    await page.click('.ws-file-item:has(.ws-file-name:text-is("late_cell"))');
    await page.click("#ws-import-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    await page.click("#ws-confirm-import-btn");
    await waitNote(/^Imported 1 files/);
    confirmAnswers.push(true);
    await clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    assert.equal((await waitDialog(asked + 1)).message, "Your changes are already written to cells.db and stay there. Close it?");
    await waitNote(/^Database closed$/);
    assert.equal(await page.textContent("#ws-database-status"), "No database");
    // Nothing was lost: closing without saving leaves what was imported in the file.
    assert.equal(sql(dbPath, "SELECT COUNT(*) FROM neurons WHERE name = 'late_cell'"), "1");
  });

  test("creating over an open database asks first; a moved folder is relocated and only its files counted", async () => {
    const kept = path.join(home.home, "kept");
    const away = path.join(home.home, "away");
    mkdirSync(kept);
    mkdirSync(away);
    for (const f of ["neurom/Neuron.swc", "neurom/simple.swc", "neurom/strahler.swc"]) copyFileSync(path.join(dataDir, f), path.join(kept, path.basename(f)));
    for (const f of ["tmd/C010398B-P2.CNG.swc", "morphio/simple-all-types.swc"]) copyFileSync(path.join(dataDir, f), path.join(away, path.basename(f)));
    const second = path.join(home.home, "moved.db");
    answer(second);
    await page.click("#ws-back-btn");
    await page.click("#ws-new-db-btn");
    await waitNote(/^Created new database/);
    await page.click("#ws-continue-data-btn");

    // Creating another one over it asks; no keeps it open.
    const asked = dialogs.length;
    confirmAnswers.push(false);
    await page.click("#ws-back-btn");
    await page.click("#ws-back-to-start-btn");
    await page.click("#ws-new-db-btn");
    assert.equal((await waitDialog(asked + 1)).message, "Close moved.db and create a new database?");
    await waitSettled(page, "declining to create a database over the open one");
    await page.click("#ws-resume-db-btn");
    await page.click("#ws-continue-data-btn");
    assert.match(await page.textContent("#ws-database-status"), /^moved\.db/);

    await clearNotes();
    answer([...["Neuron", "simple", "strahler"].map((n) => path.join(kept, `${n}.swc`)), ...["C010398B-P2.CNG", "simple-all-types"].map((n) => path.join(away, `${n}.swc`))]);
    await page.click("#ws-import-files-to-db-btn");
    await waitNote(/^Imported 5 neuron\(s\)/);
    const moved = path.join(home.home, "moved-away");
    renameSync(away, moved);
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    assert.equal(await page.locator(".ws-neuron-missing").count(), 2);
    await clearNotes();
    answer(home.home);
    await page.click("#ws-relocate-files-btn");
    const report = await waitNote(/^Relocated|^All/);
    assert.deepEqual(report, { text: "Relocated 2 files; 3 already in place", type: "success" });
    await page.waitForFunction(() => document.querySelectorAll(".ws-neuron-missing").length === 0);
    await shot("8-relocated");
  });

  test("the page raised no script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
