// The workspace commands: loading a folder (records, walk, events, stop), the batch commands, the
// metadata record reader and the broken-lock paths.
#include <algorithm>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "../import_test_support.h"
#include "desktop/import/directory_loading.h"
#include "desktop/import/workspace.h"
#include "desktop/state/locked.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Holds the first file read while the page's Stop button is pressed (cancel_operation from another
// thread), then lets it finish.
class HeldFirstFile {
 public:
  explicit HeldFirstFile(AppState& state) {
    set_file_read_hook([this, &state](const LoadedFile&) {
      if (held_.exchange(true)) return;
      std::thread([&] { EXPECT_EQ(call_command(state, "cancel_operation", json::object()).body, "true"); }).join();
    });
  }
  ~HeldFirstFile() { set_file_read_hook({}); }
  void rearm() { held_ = false; }

 private:
  std::atomic<bool> held_{false};
};

class Workspace : public AppTest {
 protected:
  // a.swc, B.SWC, c.Swc (six fields on a line), bad.swc (not UTF-8), and what is not taken: notes.txt,
  // .swc, d.swc.bak; sub/e.swc, sub/deeper/f.swc and a link from sub/loop back to the top.
  fs::path fixture() {
    const fs::path top = temp_ / "cells";
    write_text(top / "a.swc", kSmallSwc);
    write_text(top / "B.SWC", kSmallSwc);
    write_text(top / "c.Swc", kMalformedSwc);
    write_text(top / "bad.swc", "1 1 0 0 0 1 -1 \xff\xfe\n");
    write_text(top / "notes.txt", kSmallSwc);
    write_text(top / ".swc", kSmallSwc);
    write_text(top / "d.swc.bak", kSmallSwc);
    write_text(top / "sub" / "e.swc", kSmallSwc);
    write_text(top / "sub" / "deeper" / "f.swc", kSmallSwc);
    fs::create_directory_symlink(top, top / "sub" / "loop");
    return top;
  }

  json load(const fs::path& directory, std::optional<bool> recursive, std::shared_ptr<ActingSink> sink) {
    json args = {{"directoryPath", directory.string()}};
    if (recursive) args["recursive"] = *recursive;
    auto reply = invoke_command_sync(*state_, "load_directory", args, sink);
    EXPECT_TRUE(reply.ok) << reply.body;
    return reply.ok ? json::parse(reply.body) : json();
  }

  static std::set<std::string> relative_paths(const json& files) {
    std::set<std::string> out;
    for (const json& f : files) out.insert(f["relativePath"].get<std::string>());
    return out;
  }
};

// A non-recursive load keeps a.swc, B.SWC and c.Swc, so the extension is matched without regard to
// case. It drops notes.txt, ".swc" and d.swc.bak, and it does not enter sub.
TEST_F(Workspace, LoadTakesSwcFilesOfAnyCaseAndRecordsEachOutcome) {
  const fs::path top = fixture();
  auto sink = std::make_shared<ActingSink>();
  const std::string reply_text =
      invoke_command_sync(*state_, "load_directory", {{"directoryPath", top.string()}}, sink).body;
  // ordered_json keeps the keys in the order of the reply text, so the key list below also fixes
  // the field order. Plain json would sort the keys.
  const ordered_json reply = ordered_json::parse(reply_text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "rootPath", "files", "totalCount", "parsedCount",
                                            "errorCount", "error"}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["rootPath"], top.string());
  // The four files taken split into 2 parsed plus 2 failed; a file that fails still counts in
  // totalCount.
  EXPECT_EQ(reply["totalCount"], 4);
  EXPECT_EQ(reply["parsedCount"], 2);
  EXPECT_EQ(reply["errorCount"], 2);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(relative_paths(reply["files"]), (std::set<std::string>{"a.swc", "B.SWC", "c.Swc", "bad.swc"}));

  std::set<std::string> ids;
  for (const ordered_json& f : reply["files"]) {
    std::vector<std::string> file_keys;
    for (const auto& [key, value] : f.items()) file_keys.push_back(key);
    EXPECT_EQ(file_keys, (std::vector<std::string>{"id", "path", "relativePath", "name", "parsed", "parseError",
                                                   "vertexCount", "edgeCount"}));
    // The set filled here reaches size 4 at the end of the loop, which shows that no two files
    // share an id.
    EXPECT_TRUE(is_uuid_v4(f["id"])) << f["id"];
    ids.insert(f["id"].get<std::string>());
    // path is the root joined with relativePath, and name is the relativePath without its
    // extension, as B for B.SWC.
    EXPECT_EQ(f["path"], (top / f["relativePath"].get<std::string>()).string());
    const std::string name = f["name"];
    if (name == "a" || name == "B") {
      EXPECT_EQ(f["parsed"], true);
      EXPECT_EQ(f["parseError"], nullptr);
      EXPECT_EQ(f["vertexCount"], 3);
      EXPECT_EQ(f["edgeCount"], 2);
    } else {
      EXPECT_EQ(f["parsed"], false);
      EXPECT_EQ(f["vertexCount"], nullptr);
      EXPECT_EQ(f["edgeCount"], nullptr);
      const std::string error = f["parseError"];
      // c.Swc has the fixture's malformed text and fails in parsing. bad.swc fails before parsing,
      // as an I/O error, because of its non-UTF-8 bytes.
      EXPECT_TRUE(error.starts_with(name == "c" ? "Parse error: " : "I/O error: ")) << error;
    }
  }
  EXPECT_EQ(ids.size(), 4u);

  // Scanning first, one "parsing" event per file with distinct counts, "complete" last.
  const auto events = sink->events();
  // 6 events: one "scanning", one "parsing" for each of the 4 files, then one "complete".
  ASSERT_EQ(events.size(), 6u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "load-progress");
  // The scan is announced before any count is known, so current and total are both 0.
  EXPECT_EQ(events.front().second.dump(), R"({"current":0,"total":0,"phase":"scanning","currentFile":""})");
  EXPECT_EQ(events.back().second.dump(), R"({"current":4,"total":4,"phase":"complete","currentFile":""})");
  std::set<int> counts;
  std::set<std::string> names;
  // Only the middle events are checked. The sets prove that each count 1 to 4 and each file name
  // occurs once, but not in which order the files were reported.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].second["phase"], "parsing");
    EXPECT_EQ(events[i].second["total"], 4);
    counts.insert(events[i].second["current"].get<int>());
    names.insert(events[i].second["currentFile"].get<std::string>());
  }
  EXPECT_EQ(counts, (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(names, (std::set<std::string>{"a", "B", "c", "bad"}));

  // The workspace holds exactly the answer's files.
  EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()), json::parse(reply_text)["files"]);
}

TEST_F(Workspace, RecursiveLoadEntersEveryFolderOnceAndKeepsTheWalkOrder) {
  const fs::path top = fixture();
  const json reply = load(top, true, nullptr);
  // 6 is the 4 top-level files plus e.swc and f.swc. The link sub/loop leads back to the top, yet
  // no file is listed twice, so a folder reached again through a link is not read again.
  EXPECT_EQ(reply["totalCount"], 6);
  EXPECT_EQ(relative_paths(reply["files"]),
            (std::set<std::string>{"a.swc", "B.SWC", "c.Swc", "bad.swc", "sub/e.swc", "sub/deeper/f.swc"}));
  // A folder's files stand together, where the folder stands in the listing.
  std::vector<std::string> order;
  for (const json& f : reply["files"]) order.push_back(f["relativePath"]);
  auto e = std::find(order.begin(), order.end(), "sub/e.swc");
  auto f = std::find(order.begin(), order.end(), "sub/deeper/f.swc");
  // A distance of 1 means e.swc and f.swc stand next to each other in the reply, though they sit
  // in different folders.
  EXPECT_EQ(std::abs(std::distance(e, f)), 1);
  // Without the flag sub-folders are not entered; absent and null mean false.
  EXPECT_EQ(load(top, std::nullopt, nullptr)["totalCount"], 4);
  // This goes around load(), which never sends a null, so that an explicit null "recursive" can be
  // checked.
  EXPECT_EQ(expect_answer(*state_, "load_directory", {{"directoryPath", top.string()}, {"recursive", nullptr}})
                ["totalCount"],
            4);
}

TEST_F(Workspace, NamesKeepBackslashesAndATrailingSlashStillNamesTheFolder) {
  const fs::path top = temp_ / "with\\slash";
  write_text(top / "x\\y.swc", kSmallSwc);
  // A slash is appended to the path text, so the root is given with a trailing separator.
  const json loaded = load(fs::path(top.string() + "/"), false, nullptr);
  ASSERT_EQ(loaded["totalCount"], 1);
  EXPECT_EQ(loaded["files"][0]["relativePath"], "x\\y.swc");
  EXPECT_EQ(loaded["files"][0]["name"], "x\\y");
  // The file path joins root and name with one slash, so the trailing slash given is not doubled.
  EXPECT_EQ(loaded["files"][0]["path"], top.string() + "/x\\y.swc");

  const json added = expect_answer(*state_, "add_import_batch", {{"directoryPath", top.string() + "/"}});
  // std::filesystem gives an empty filename() for a path that ends in a separator. The batch is
  // still named after the last folder, backslash included.
  EXPECT_EQ(added["batch"]["name"], "with\\slash");
}

TEST_F(Workspace, MissingEmptyOrFileTargets) {
  const fs::path top = fixture();
  // A batch is registered first, so the cases below can show whether batches survive a failed
  // load.
  ASSERT_TRUE(expect_answer(*state_, "add_import_batch", {{"directoryPath", top.string()}})["success"]);

  // A missing folder changes nothing and sends nothing.
  auto sink = std::make_shared<ActingSink>();
  // For a missing folder, rootPath is null and all counts are 0, unlike the empty-folder case
  // below, where rootPath echoes the target.
  EXPECT_EQ(load(temp_ / "missing", false, sink),
            json::parse(R"({"success":false,"rootPath":null,"files":[],"totalCount":0,"parsedCount":0,)"
                        R"("errorCount":0,"error":"Directory does not exist"})"));
  EXPECT_TRUE(sink->events().empty());
  // The batch added above is still there, so the missing-folder case left the workspace as it was.
  EXPECT_EQ(expect_answer(*state_, "get_import_batches", json::object()).size(), 1u);

  // An empty folder or a file: one "scanning" event, the workspace cleared (batches too).
  fs::create_directories(temp_ / "empty");
  // load_directory answers a path to a file like an empty folder. add_import_batch instead reports
  // "Not a directory" for the same path, in a later test.
  for (const fs::path& target : {temp_ / "empty", top / "a.swc"}) {
    sink = std::make_shared<ActingSink>();
    const json reply = load(target, false, sink);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["rootPath"], target.string());
    EXPECT_EQ(reply["error"], "No SWC files found");
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0].second["phase"], "scanning");
    // Although the load fails, the earlier load and its batch are gone. A failed load of an
    // existing path still clears the workspace.
    EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()), json::array());
    EXPECT_EQ(expect_answer(*state_, "get_import_batches", json::object()), json::array());
  }
}

TEST_F(Workspace, StopDuringTheParseKeepsWhatWasRead) {
  const fs::path top = temp_ / "many";
  for (int i = 0; i < 12; ++i) write_text(top / ("n" + std::to_string(i) + ".swc"), kSmallSwc);
  // One worker, so that while the first file is held nothing else is read.
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  auto sink = std::make_shared<ActingSink>();
  // The hook object is held in an optional so that reset() can remove the hook before the second
  // load.
  std::optional<HeldFirstFile> held(std::in_place, *state_);
  const json reply = load(top, false, sink);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error"], "Operation cancelled");
  // totalCount counts only the files kept, here 1, while the "cancelled" event below still reports
  // the 12 found by the scan.
  EXPECT_EQ(reply["totalCount"], 1);
  EXPECT_EQ(reply["files"].size(), 1u);
  const auto events = sink->events();
  EXPECT_EQ(events.back().second.dump(), R"({"current":12,"total":12,"phase":"cancelled","currentFile":""})");
  // Exactly one "parsing" event, for the held file, shows that no further file was started once
  // the stop was requested.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.second["phase"] == "parsing"; }),
            1);
  EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()), reply["files"]);

  // A stop requested while nothing runs reaches nothing: the next load reads every file.
  held.reset();
  // cancel_operation answers "true" even with nothing running. Since the next load reads all 12
  // files, that stop is not saved for a later operation.
  EXPECT_EQ(call_command(*state_, "cancel_operation", json::object()).body, "true");
  const json again = load(top, false, nullptr);
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(again["totalCount"], 12);
}

TEST_F(Workspace, BatchesAccumulateAndAreRemovedWithTheirFiles) {
  const fs::path top = fixture();
  write_text(temp_ / "two" / "p.swc", kSmallSwc);
  write_text(temp_ / "two" / "q.swc", kSmallSwc);
  write_text(temp_ / "texts" / "r.txt", "text");
  // The loaded folder contributes 4 files before any batch; the batch files are appended after
  // them.
  load(top, false, nullptr);

  // One result per folder, in argument order. A failing folder does not keep the later ones from
  // being read.
  const json results = expect_answer(
      *state_, "add_multiple_import_batches",
      {{"directories", {(temp_ / "missing").string(), (temp_ / "texts").string(), (temp_ / "two").string()}}});
  ASSERT_EQ(results.size(), 3u);
  // The missing-folder error carries the full path. The no-SWC error names only the last folder,
  // "texts", and leftOut is empty because texts holds only a .txt file.
  EXPECT_EQ(results[0], json::parse(R"({"success":false,"batch":null,"files":[],"error":"Directory does not exist: )" +
                                    (temp_ / "missing").string() + "\",\"leftOut\":[]}"));
  EXPECT_EQ(results[1]["error"], "No SWC files found in: texts");
  ASSERT_EQ(results[2]["success"], true);
  const json batch = results[2]["batch"];
  EXPECT_TRUE(is_uuid_v4(batch["id"]));
  EXPECT_EQ(batch["name"], "two");
  EXPECT_EQ(batch["fileCount"], 2);
  EXPECT_EQ(batch["parsedCount"], 2);
  EXPECT_EQ(batch["recursive"], false);
  // Without defaultMetadata, every field is null and extra is an empty object.
  EXPECT_EQ(batch["defaultMetadata"],
            json::parse(R"({"species":null,"brainRegion":null,"cellType":null,"strain":null,"age":null,"filename":null,"extra":{}})"));
  EXPECT_EQ(expect_answer(*state_, "add_multiple_import_batches", {{"directories", json::array()}}), json::array());

  // The batch's files come after the loaded folder's and carry its id.
  const json files = expect_answer(*state_, "get_loaded_files", json::object());
  ASSERT_EQ(files.size(), 6u);
  // Files of the loaded folder have no batchId key at all, not a null one.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(files[i].contains("batchId"));
  for (int i = 4; i < 6; ++i) EXPECT_EQ(files[i]["batchId"], batch["id"]);

  // A second batch of the same folder is a new batch with new file ids; metadata per batch.
  const json second = expect_answer(*state_, "add_import_batch",
                                    {{"directoryPath", (temp_ / "two").string()},
                                     {"recursive", true},
                                     {"defaultMetadata", {{"species", "rat"}, {"extra", {{"lab", "x"}}}}}});
  ASSERT_EQ(second["success"], true);
  EXPECT_NE(second["batch"]["id"], batch["id"]);
  EXPECT_EQ(second["batch"]["defaultMetadata"]["species"], "rat");
  EXPECT_EQ(second["batch"]["defaultMetadata"]["extra"], json({{"lab", "x"}}));
  // An unknown id is an error for update_batch_metadata. remove_import_batch answers true for the
  // same case, as checked below.
  EXPECT_EQ(expect_error(*state_, "update_batch_metadata", {{"batchId", "nope"}, {"metadata", json::object()}}),
            "Batch not found: nope");
  EXPECT_TRUE(expect_answer(*state_, "update_batch_metadata",
                            {{"batchId", batch["id"]}, {"metadata", {{"cellType", "granule"}}}}));
  json batches = expect_answer(*state_, "get_import_batches", json::object());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]["defaultMetadata"]["cellType"], "granule");

  // Removing an unknown id changes nothing; removing the first batch keeps the rest in order.
  EXPECT_TRUE(expect_answer(*state_, "remove_import_batch", {{"batchId", "nope"}}));
  // 8 = 4 from the loaded folder plus 2 for each of the two batches; the unknown id removed
  // nothing.
  EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()).size(), 8u);
  EXPECT_TRUE(expect_answer(*state_, "remove_import_batch", {{"batchId", batch["id"]}}));
  batches = expect_answer(*state_, "get_import_batches", json::object());
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["id"], second["batch"]["id"]);
  const json left = expect_answer(*state_, "get_loaded_files", json::object());
  ASSERT_EQ(left.size(), 6u);
  // The second batch's files move up to indexes 4 and 5, directly after the loaded folder's files.
  EXPECT_EQ(left[4]["batchId"], second["batch"]["id"]);
  {
    // Six files are listed but only four trees are held: c.Swc and bad.swc keep a file record
    // without a parsed tree. The braces end the lock's scope before the next command.
    auto trees = state_->directory.samples.lock();
    ASSERT_TRUE(trees);
    EXPECT_EQ((*trees)->size(), 4u);  // a, B and the second batch's two
  }

  // Loading a folder drops every batch; clearing empties all, the loaded folder's files too.
  load(top, false, nullptr);
  EXPECT_EQ(expect_answer(*state_, "get_import_batches", json::object()), json::array());
  EXPECT_TRUE(expect_answer(*state_, "clear_import_batches", json::object()));
  EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()), json::array());
  // unload_directory answers true on an already empty workspace too.
  EXPECT_TRUE(expect_answer(*state_, "unload_directory", json::object()));
}

TEST_F(Workspace, AFolderThatCannotBeReadIsNamedSoNotCalledEmpty) {
  const fs::path top = fixture();
  // A path to a file cannot be listed by anyone; a folder without permissions only by another user
  // than root, who reads it all the same.
  std::vector<std::pair<fs::path, std::string>> targets = {{top / "a.swc", "Not a directory (os error 20)"}};
  const fs::path locked = temp_ / "locked";
  write_text(locked / "x.swc", kSmallSwc);
  // Root is not stopped by permission bits, so the locked folder is checked only when the tests
  // run as another user.
  if (::geteuid() != 0) {
    fs::permissions(locked, fs::perms::none);
    targets.push_back({locked, "Permission denied (os error 13)"});
  }
  for (const auto& [target, reason] : targets) {
    SCOPED_TRACE(target.string());
    const json one = expect_answer(*state_, "add_import_batch", {{"directoryPath", target.string()}});
    EXPECT_EQ(one["success"], false);
    EXPECT_EQ(one["error"], "Failed to read directory: " + reason);
    const json many =
        expect_answer(*state_, "add_multiple_import_batches", {{"directories", {target.string()}}});
    ASSERT_EQ(many.size(), 1u);
    // The multiple-batch command phrases the error differently, naming the full path followed by a
    // colon.
    EXPECT_EQ(many[0]["error"], "Failed to read directory " + target.string() + ": " + reason);
    // A folder that cannot be read registers no batch in either command.
    EXPECT_EQ(expect_answer(*state_, "get_import_batches", json::object()), json::array());
  }
  // Loading a folder says the same of a folder it cannot list (a file stays "No SWC files found").
  if (targets.size() > 1) {
    EXPECT_EQ(load(locked, false, std::make_shared<ActingSink>())["error"],
              "Failed to read directory: Permission denied (os error 13)");
  }
  // The permissions are given back so the temporary folder can be removed after the test.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(Workspace, BatchFilesComeSortedByNameAndAscFilesAreListedWithTheirReason) {
  const fs::path top = temp_ / "mixed";
  for (const char* name : {"q.swc", "b.swc", "A.swc", "Z.swc", "c.swc", "m.swc", "bad.swc"}) {
    // bad.swc has six fields on its line instead of seven, so it is kept as a file with a parse
    // error.
    write_text(top / name, std::string(name) == "bad.swc" ? "1 1 0 0 0 1\n" : kSmallSwc);
  }
  write_text(top / "traced.asc", "(\"x\")");
  write_text(top / "Other.ASC", "(\"x\")");
  write_text(top / "notes.txt", "text");
  const json reply = expect_answer(*state_, "add_import_batch", {{"directoryPath", top.string()}});
  ASSERT_EQ(reply["success"], true);
  std::vector<std::string> order;
  for (const json& f : reply["files"]) order.push_back(f["relativePath"]);
  // The order ignores case: A, b, bad, c, m, q, Z. This differs from list_swc_files, which sorts
  // by bytes and puts "Zeta.swc" first.
  EXPECT_EQ(order, (std::vector<std::string>{"A.swc", "b.swc", "bad.swc", "c.swc", "m.swc", "q.swc", "Z.swc"}));
  // The parse error names the line once.
  const std::string error = reply["files"][2]["parseError"];
  // find and rfind give the same position only when the text occurs at most once in the message.
  EXPECT_EQ(error.find("1 1 0 0 0 1"), error.rfind("1 1 0 0 0 1")) << error;
  const char* reason = "ASC file: only SWC files are imported from a folder";
  // leftOut reports only the ASC files; notes.txt is dropped without a reason.
  EXPECT_EQ(reply["leftOut"], json::parse(std::string(R"([{"relativePath":"Other.ASC","reason":")") + reason +
                                          R"("},{"relativePath":"traced.asc","reason":")" + reason + R"("}])"));

  // A folder of ASC files only is refused, and still says which files it held.
  write_text(temp_ / "asc-only" / "x.asc", "(\"x\")");
  const json results =
      expect_answer(*state_, "add_multiple_import_batches", {{"directories", {(temp_ / "asc-only").string()}}});
  // Refused because it holds no SWC file, yet leftOut still lists x.asc.
  EXPECT_EQ(results[0]["error"], "No SWC files found in: asc-only");
  EXPECT_EQ(results[0]["leftOut"][0]["relativePath"], "x.asc");
}

TEST_F(Workspace, StoppedBatchIsRegisteredWithWhatWasRead) {
  const fs::path top = temp_ / "many";
  for (int i = 0; i < 8; ++i) write_text(top / ("n" + std::to_string(i) + ".swc"), kSmallSwc);
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  // The hook stops the command after the first of the 8 files is read.
  HeldFirstFile held(*state_);
  const json reply = expect_answer(*state_, "add_import_batch", {{"directoryPath", top.string()}});
  // The reply reports a cancelled operation with no batch and no files. The checks below show that
  // a batch with the one file read is registered anyway.
  EXPECT_EQ(reply, json::parse(R"({"success":false,"batch":null,"files":[],"error":"Operation cancelled",)"
                               R"("leftOut":[]})"));
  const json batches = expect_answer(*state_, "get_import_batches", json::object());
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["fileCount"], 1);
  const json files = expect_answer(*state_, "get_loaded_files", json::object());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["batchId"], batches[0]["id"]);

  // The flag is reset, so the first read of the next command stops it too.
  held.rearm();
  // A stop during a multiple-batch call answers the folder in progress as read so far and drops the
  // folders after it.
  const json results =
      expect_answer(*state_, "add_multiple_import_batches", {{"directories", {top.string(), top.string()}}});
  // Only one result comes back: the stop ends the call after the first folder, and the second is
  // not answered. Unlike the single-batch reply, this one reports success with the 1 file read.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[0]["batch"]["fileCount"], 1);
}

TEST_F(Workspace, ExtractedMetadataReading) {
  struct Case {
    const char* json;
    const char* error;  // null: read
  };
  const Case cases[] = {
      {R"({"species":"mouse","unknown":[1,2]})", nullptr},
      {R"({"species":null,"extra":{}})", nullptr},
      {R"(["m",null,null,null,null,null])", nullptr},
      {R"(["m",null,null,null,null,null,{"k":"v"}])", nullptr},
      {R"({"extra":null})", "invalid type: null, expected a map"},
      {R"({"extra":{"k":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"species":5})", "invalid type: integer `5`, expected a string"},
      {R"(["m",null,null,null,null])", "invalid length 5, expected struct ExtractedMetadata with 7 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct ExtractedMetadata"},
  };
  for (const Case& c : cases) {
    auto read = read_extracted_metadata(json::parse(c.json));
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.json << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
  auto read = read_extracted_metadata(json::parse(R"({"species":"mouse","unknown":5})"));
  ASSERT_TRUE(read);
  // The unknown key is dropped, missing fields come back null and extra comes back empty.
  // ordered_json keeps the field order, species first and extra last.
  EXPECT_EQ(ordered_json(*read).dump(),
            R"({"species":"mouse","brainRegion":null,"cellType":null,"strain":null,"age":null,"filename":null,"extra":{}})");
  // Through the command's arguments the body never runs.
  EXPECT_EQ(expect_error(*state_, "update_batch_metadata", {{"batchId", "x"}, {"metadata", {{"species", 5}}}}),
            "invalid args `metadata` for command `update_batch_metadata`: invalid type: integer `5`, expected a "
            "string");
}

TEST_F(Workspace, BrokenLocksFailTheCommandsAndClearingChangesNothing) {
  const fs::path top = fixture();
  load(top, false, nullptr);
  // Clearing answers true even though the workspace was just loaded, and the folder is loaded
  // again so that the locks below guard real data.
  ASSERT_TRUE(clear_directory_state(state_->directory));  // an empty workspace clears too
  load(top, false, nullptr);
  state_->directory.batches.poison();
  // With only the batches lock broken, unload fails, but get_loaded_files, which reads the files,
  // still answers all 4.
  EXPECT_EQ(expect_error(*state_, "unload_directory", json::object()), kPoisonedLock);
  EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()).size(), 4u);
  state_->directory.files.poison();
  for (const char* command : {"get_loaded_files", "unload_directory", "clear_import_batches"}) {
    EXPECT_EQ(expect_error(*state_, command, json::object()), kPoisonedLock) << command;
  }
  EXPECT_EQ(expect_error(*state_, "load_directory", {{"directoryPath", top.string()}}), kPoisonedLock);
  // preview_metadata fails on the broken files lock even with no patterns to apply.
  EXPECT_EQ(expect_error(*state_, "preview_metadata", {{"patterns", json::array()}}), kPoisonedLock);
  // cancel_operation takes neither broken lock and still answers "true".
  EXPECT_EQ(call_command(*state_, "cancel_operation", json::object()).body, "true");
}

}  // namespace
}  // namespace selvane::desktop::testing
