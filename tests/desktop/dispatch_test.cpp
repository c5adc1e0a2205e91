/*
 * Tests of the command dispatcher: the command table's names and argument rules, how
 * take_arguments checks, bounds and reports the first bad argument, and how invoke_command_sync
 * and dispatch_invoke answer. The scheduling tests hold one operation in place, through a
 * HoldingSink that stops at a chosen progress event or through held dialogs, and queue more calls
 * behind it. They then check that quick commands and cancel_operation still answer, that a Stop
 * reaches the running and queued work only, and that extra pool threads leave afterwards. Answers
 * gathers replies arriving from pool threads under one mutex, with bounded waits. The last test
 * runs the separate selvane-invoke tool and compares its output and exit status with the
 * dispatcher's own messages.
 */
#include "desktop/dispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core_test_support.h"
#include "held_calls.h"
#include "desktop/call_json.h"
#include "desktop/state/blocking_wait.h"
#include "import_test_support.h"

namespace selvane::desktop {
namespace {

using nlohmann::json;
using testing::HoldingSink;
using testing::TestApp;
using testing::WatchedCall;

// Checks the whole table in one pass: exactly 97 entries, each with a body, a name of allowed
// length unique in the table, and parameter keys unique within that command.
TEST(CommandTable, NinetySevenUniqueNamesOfTheAllowedLengths) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 97u);
  std::set<std::string> names;
  for (const CommandSpec& spec : table) {
    const std::size_t length = std::strlen(spec.name);
    // The allowed lengths are 10 to 34 with three gaps. A 29-character name fails here even though
    // it lies inside the range.
    EXPECT_TRUE(length >= 10 && length <= 34 && length != 29 && length != 30 && length != 33) << spec.name;
    EXPECT_TRUE(names.insert(spec.name).second) << "duplicate " << spec.name;
    EXPECT_NE(spec.body, nullptr) << spec.name;
    // Pointer equality: find_command must hand back the table entry itself, so a lookup by name
    // and a walk of the table see the same spec.
    EXPECT_EQ(find_command(spec.name), &spec);
    std::set<std::string> keys;
    // The key set is rebuilt for each command, so two different commands may share a key such as
    // "level". Only a repeat inside one command fails.
    for (const ParamSpec& param : spec.params) EXPECT_TRUE(keys.insert(param.key).second) << spec.name;
  }
}

TEST(Dispatch, MatchingIsExactAndCaseSensitive) {
  // The positive case first, so the refusals below are known to come from the exact comparison and
  // not from a lookup that never matches.
  EXPECT_NE(find_command("save_image"), nullptr);
  for (const char* name : {"Save_image", "save_image ", "save_imag", " save_image", "save_image\n", "",
                           "get_log_level_x", "a_name_of_exactly_twenty_nine_", "x"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // A name that is a prefix of a table name but with an embedded NUL of the same length.
  EXPECT_EQ(find_command(std::string_view("save_imag\0", 10)), nullptr);

  // Unknown names must also be answered when a call goes through the dispatcher, not only by
  // find_command.
  TestApp app;
  for (const std::string& name :
       std::vector<std::string>{"Save_image", "save_image ", "save_imag", std::string(40, 'a')}) {
    // The 40-character name is longer than any name in the table and takes the same not-found path
    // as a misspelling.
    const desktop::Reply reply = invoke_command_sync(app.state(), name, json::object(), nullptr);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Command " + name + " not found");
  }
  bool replied = false;
  // An unknown name makes dispatch_invoke return false without ever calling the reply function.
  // The caller, not the pool, must then answer the page.
  EXPECT_FALSE(dispatch_invoke(app.state(), "Save_image", json::object(), nullptr,
                               [&](desktop::Reply) { replied = true; }));
  EXPECT_FALSE(replied);
}

TEST(Dispatch, ArgumentTakingTable) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // null: taken
  };
  // The error text is "invalid args `key` for command `name`: reason". Integer bounds are exact:
  // i32 takes -2147483648 and refuses 2147483648, and u32 takes 4294967295 and refuses 4294967296
  // and -1. A float is refused as an integer even when it is 1.0. A list "[]" or null in place of
  // the object reads as no keys at all.
  const Case cases[] = {
      {"log_from_frontend", "{}",
       "invalid args `level` for command `log_from_frontend`: command log_from_frontend missing required key "
       "level"},
      {"log_from_frontend", "[]",
       "invalid args `level` for command `log_from_frontend`: command log_from_frontend missing required key "
       "level"},
      {"log_from_frontend", R"({"level":"info","module":"m"})",
       "invalid args `message` for command `log_from_frontend`: command log_from_frontend missing required "
       "key message"},
      {"set_log_level", R"({"level":5})",
       "invalid args `level` for command `set_log_level`: invalid type: integer `5`, expected a string"},
      {"set_log_level", R"({"level":null})",
       "invalid args `level` for command `set_log_level`: invalid type: null, expected a string"},
      {"set_log_level", R"({"Level":"info"})",
       "invalid args `level` for command `set_log_level`: command set_log_level missing required key level"},
      {"set_log_level", R"({"level":["info"]})",
       "invalid args `level` for command `set_log_level`: invalid type: sequence, expected a string"},
      {"compute_sholl_analysis", R"({"swcPath":"a.swc","stepSize":null})", nullptr},
      {"compute_sholl_analysis", R"({"swcPath":"a.swc","stepSize":"1"})",
       "invalid args `stepSize` for command `compute_sholl_analysis`: invalid type: string \"1\", expected "
       "f64"},
      {"compute_sholl_analysis", R"({"swcPath":"a.swc","stepSize":2})", nullptr},
      {"import_directory_to_db", R"({"directoryPath":"/x","dbPath":"/y","duplicateMode":"skip"})", nullptr},
      {"delete_metadata_field", R"({"id":2.5})",
       "invalid args `id` for command `delete_metadata_field`: invalid type: floating point `2.5`, expected "
       "i32"},
      {"delete_metadata_field", R"({"id":4294967296})",
       "invalid args `id` for command `delete_metadata_field`: invalid value: integer `4294967296`, expected "
       "i32"},
      {"delete_metadata_field", R"({"id":-2147483648})", nullptr},
      {"delete_metadata_field", R"({"id":2147483648})",
       "invalid args `id` for command `delete_metadata_field`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"delete_metadata_field", R"({"id":1.0})",
       "invalid args `id` for command `delete_metadata_field`: invalid type: floating point `1.0`, expected "
       "i32"},
      {"get_recent_logs", R"({"count":2.5})",
       "invalid args `count` for command `get_recent_logs`: invalid type: floating point `2.5`, expected "
       "u32"},
      {"get_recent_logs", R"({"count":4294967296})",
       "invalid args `count` for command `get_recent_logs`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"get_recent_logs", R"({"count":-1})",
       "invalid args `count` for command `get_recent_logs`: invalid value: integer `-1`, expected u32"},
      {"get_recent_logs", R"({"count":4294967295,"levelFilter":null})", nullptr},
      {"get_recent_logs", R"({"count":true})",
       "invalid args `count` for command `get_recent_logs`: invalid type: boolean `true`, expected u32"},
      {"get_recent_logs", R"({"count":1,"levelFilter":7})",
       "invalid args `levelFilter` for command `get_recent_logs`: invalid type: integer `7`, expected a "
       "string"},
      {"perform_population_mds", R"({"neuronIds":[1],"nDimensions":-1})",
       "invalid args `nDimensions` for command `perform_population_mds`: invalid value: integer `-1`, "
       "expected u64"},
      {"perform_population_mds", R"({"neuronIds":[1],"nDimensions":18446744073709551615})", nullptr},
      {"delete_neuron_from_db", R"({"neuronId":9223372036854775808})",
       "invalid args `neuronId` for command `delete_neuron_from_db`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"delete_neuron_from_db", R"({"neuronId":-9223372036854775808})", nullptr},
      {"bulk_delete_neurons_from_db", R"({"neuronIds":5})",
       "invalid args `neuronIds` for command `bulk_delete_neurons_from_db`: invalid type: integer `5`, "
       "expected a sequence"},
      {"bulk_delete_neurons_from_db", R"({"neuronIds":[1,"2"]})",
       "invalid args `neuronIds` for command `bulk_delete_neurons_from_db`: invalid type: string \"2\", "
       "expected i64"},
      {"bulk_delete_neurons_from_db", R"({"neuronIds":[]})", nullptr},
      {"import_swc_files_to_db", R"({"filePaths":["a",1]})",
       "invalid args `filePaths` for command `import_swc_files_to_db`: invalid type: integer `1`, expected a "
       "string"},
      {"update_neuron_metadata", R"({"neuronId":1,"metadata":[]})",
       "invalid args `metadata` for command `update_neuron_metadata`: invalid type: sequence, expected a "
       "map"},
      {"update_neuron_metadata", R"({"neuronId":1,"metadata":{"species":null}})", nullptr},
      {"validate_morphology", R"({"swcPath":"a","strict":"yes"})",
       "invalid args `strict` for command `validate_morphology`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"merge_database_execute", R"({"request":"x"})",
       "invalid args `request` for command `merge_database_execute`: invalid type: string \"x\", expected "
       "struct MergeRequest"},
      {"preview_metadata", R"({"patterns":{}})",
       "invalid args `patterns` for command `preview_metadata`: invalid type: map, expected a sequence"},
      {"update_vertex_position_and_save", R"({"filePath":"a","vertexId":"1","newX":1,"newY":2.5,"newZ":-3})",
       nullptr},
      {"update_vertex_position_and_save", R"({"filePath":"a","vertexId":1,"newX":1,"newY":2,"newZ":3})",
       "invalid args `vertexId` for command `update_vertex_position_and_save`: invalid type: integer `1`, "
       "expected a string"},
      // The first failing argument is the one reported; later ones are not looked at.
      {"compare_neurons", R"({"swcPath1":1})",
       "invalid args `swcPath1` for command `compare_neurons`: invalid type: integer `1`, expected a string"},
      {"get_log_level", "null", nullptr},
      // A NUL would cut the path where the system reads it: export_logs would write "victim.swc".
      {"export_logs", R"({"customPath":"victim.swc\u0000.zip"})",
       "invalid args `customPath` for command `export_logs`: invalid value: a string holding a NUL character, "
       "expected a path"},
      {"import_swc_files_to_db", R"({"filePaths":["a.swc","b\u0000.swc"]})",
       "invalid args `filePaths` for command `import_swc_files_to_db`: invalid value: a string holding a NUL "
       "character, expected a path"},
      {"log_from_frontend", R"({"level":"info","module":"m","message":"a\u0000b"})", nullptr},
      // Every text that names a file or folder: in lists, under other keys, inside records (also given
      // as a list in field order).
      {"add_multiple_import_batches", R"({"directories":["/a","/b\u0000/c"]})",
       "invalid args `directories` for command `add_multiple_import_batches`: invalid value: a string holding "
       "a NUL character, expected a path"},
      {"get_directory_hexplot", R"({"directory":"/data\u0000/x"})",
       "invalid args `directory` for command `get_directory_hexplot`: invalid value: a string holding a NUL "
       "character, expected a path"},
      {"relocate_source_files", R"({"newBaseDirectory":"/data\u0000/x"})",
       "invalid args `newBaseDirectory` for command `relocate_source_files`: invalid value: a string holding "
       "a NUL character, expected a path"},
      {"merge_database_execute", R"({"request":{"sourcePath":"/a.db\u0000.x","resolutions":[]}})",
       "invalid args `request` for command `merge_database_execute`: invalid value: a string holding a NUL "
       "character, expected a path"},
      {"merge_database_execute", R"({"request":["/a.db\u0000.x",[]]})",
       "invalid args `request` for command `merge_database_execute`: invalid value: a string holding a NUL "
       "character, expected a path"},
      // A map's keys are the user's own names: its texts are plain texts.
      {"update_neuron_metadata", R"({"neuronId":1,"metadata":{"notePath":"a\u0000b"}})", nullptr},
  };
  // A case with a null error must be taken. Otherwise the exact error text is compared, so a
  // change of wording breaks these cases on purpose.
  for (const Case& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    auto taken = take_arguments(*spec, json::parse(c.args));
    if (c.error == nullptr) {
      // The error is streamed only when the take failed, which is when printing it says why an
      // accepted case was refused.
      EXPECT_TRUE(taken) << c.command << " " << c.args << ": " << taken.error();
    } else {
      // ASSERT leaves the loop at once, so error() is read only from a result that really failed.
      ASSERT_FALSE(taken) << c.command << " " << c.args;
      EXPECT_EQ(taken.error(), c.error);
    }
  }
}

// Texts are bounded by their kind: paths by the path limit, image data and preset content by a large
// bound, every other text by one mebibyte.
TEST(Dispatch, TextArgumentsAreBoundedByTheirKind) {
  // Each case gives one text of `size` bytes under `key`. A `bound` of 0 means the text must be
  // taken.
  struct Case {
    const char* command;
    const char* key;
    std::size_t size;
    std::size_t bound;  // 0: taken
  };
  // Worked numbers: a level of 1,048,577 bytes is refused against the 1,048,576-byte bound, and
  // exactly 1 MiB is taken. A path of 4097 bytes is refused at 4096. Image data of 3 MiB passes
  // under its larger bound.
  const Case cases[] = {
      {"set_log_level", "level", (1u << 20) + 1, 1u << 20},
      {"set_log_level", "level", 1u << 20, 0},
      {"load_swc_structure", "swcPath", 4097, 4096},
      {"load_swc_structure", "swcPath", 4096, 0},
      {"save_image", "imageData", 3u << 20, 0},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    // The text is all 'a' bytes, so only its length can make it fail.
    json args = {{c.key, std::string(c.size, 'a')}};
    // save_image also needs defaultFilename. Without it the case would fail on a missing key
    // instead of passing its size check.
    if (std::string(c.command) == "save_image") args["defaultFilename"] = "a.png";
    auto taken = take_arguments(*spec, args);
    if (c.bound == 0) {
      EXPECT_TRUE(taken) << c.command << ": " << taken.error();
    } else {
      ASSERT_FALSE(taken) << c.command;
      // The message gives the sizes in bytes and never repeats the text, which here may be
      // megabytes long.
      EXPECT_EQ(taken.error(), fmt::format("invalid args `{}` for command `{}`: invalid value: a string of {} bytes, "
                                           "expected at most {} bytes",
                                           c.key, c.command, c.size, c.bound));
    }
  }
}

// Texts inside records and lists are bounded as flat texts are, by the key they stand under; the
// error names the size, not the text.
TEST(Dispatch, TextsInsideRecordsAreBoundedLikeFlatTexts) {
  // 50 << 20 is 52,428,800 bytes, far over the 4096-byte path bound. The text is one byte over 1
  // MiB.
  const std::string path(50 << 20, 'p');
  const std::string text((1 << 20) + 1, 't');
  struct Case {
    const char* command;
    json args;
    const char* key;
    std::size_t size;
    std::size_t bound;
  };
  // The error names the outer argument (request, metadata, patterns), but the bound applied is the
  // one for the inner text's own kind. A sourcePath gets the path bound and a neuron name or
  // metadata value gets 1 MiB.
  const Case cases[] = {
      {"merge_database_execute", {{"request", {{"sourcePath", path}, {"resolutions", json::array()}}}},
       "request", path.size(), 4096},
      {"merge_database_execute",
       {{"request", {{"sourcePath", "/a.db"}, {"resolutions", {{{"neuronName", text}, {"resolution", "replace"}}}}}}},
       "request", text.size(), 1 << 20},
      {"update_batch_metadata", {{"batchId", "b"}, {"metadata", {{"species", text}}}}, "metadata", text.size(),
       1 << 20},
      {"preview_metadata", {{"patterns", {{{"id", "1"}, {"name", "n"}, {"pattern", text}, {"priority", 1}}}}},
       "patterns", text.size(), 1 << 20},
      {"update_neuron_metadata", {{"neuronId", 1}, {"metadata", {{"species", text}}}}, "metadata", text.size(),
       1 << 20},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    // Every case must be refused. The reported size is the full length of the offending inner
    // text.
    auto taken = take_arguments(*spec, c.args);
    ASSERT_FALSE(taken) << c.command;
    EXPECT_EQ(taken.error(), fmt::format("invalid args `{}` for command `{}`: invalid value: a string of {} bytes, "
                                         "expected at most {} bytes",
                                         c.key, c.command, c.size, c.bound));
  }
}

// The argument object has each key once, as records do; the call message too (server_test).
TEST(Dispatch, RepeatedArgumentKeysAreRefused) {
  TestApp app;
  const std::string swc = std::string(SELVANE_DATA_DIR) + "/neurom/Neuron.swc";
  const auto first = app.home.path() / "first.csv";
  const auto second = app.home.path() / "second.csv";
  // The text is built by hand because a json object cannot hold the same key twice. The repeated
  // outputPath must survive until take_arguments sees it.
  const std::string text = "{\"swcPath\":" + json(swc).dump() + ",\"outputPath\":" + json(first.string()).dump() +
                           ",\"outputPath\":" + json(second.string()).dump() + "}";
  bool too_deep = false;
  // parse_call_json, not json::parse, reads the text, as calls from the page are read, so the
  // repeated key reaches the dispatcher.
  desktop::Reply reply = invoke_command_sync(app.state(), "export_to_csv", parse_call_json(text, 128, too_deep), nullptr);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "invalid args `outputPath` for command `export_to_csv`: duplicate field `outputPath`");
  // Neither output file exists, so the refusal comes before the export body runs, whichever of the
  // two paths it might have chosen.
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));

  // A key the command does not take is no exception; a repeat inside a record stays the record's.
  const CommandSpec* spec = find_command("get_log_level");
  // get_log_level takes no key x, yet the repeat is still refused and named. Duplicate checking
  // does not depend on the command's parameters.
  auto taken = take_arguments(*spec, parse_call_json(R"({"x":1,"x":2})", 128, too_deep));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "invalid args `x` for command `get_log_level`: duplicate field `x`");
  taken = take_arguments(*find_command("update_batch_metadata"),
                         parse_call_json(R"({"batchId":"b","metadata":{"species":"a","species":"b"}})", 128, too_deep));
  ASSERT_FALSE(taken);
  // The repeat inside the metadata map is reported under the outer argument metadata, with the
  // repeated inner field species as the duplicate.
  EXPECT_EQ(taken.error(), "invalid args `metadata` for command `update_batch_metadata`: duplicate field `species`");
}

// A null optional reads back as absent, an integer 12 reads back as the number 12.0, and an
// optional never given is absent too.
TEST(Dispatch, OptionalNullIsAbsentAndValuesReadBack) {
  const CommandSpec* spec = find_command("compute_sholl_analysis");
  ASSERT_NE(spec, nullptr);
  auto args = take_arguments(*spec, json::parse(R"({"swcPath":"a.swc","stepSize":null,"maxRadius":12})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->text("swcPath"), "a.swc");
  EXPECT_FALSE(args->opt_number("stepSize"));
  EXPECT_EQ(args->opt_number("maxRadius"), 12.0);
  EXPECT_FALSE(args->opt_text("compartment"));
}

// Errors from a body pass through as they are, with no "invalid args" prefix. Results are sent as
// JSON text, so a string comes back quoted and a command with no value answers "null".
TEST(Dispatch, BodyErrorsTravelUnchangedAndResultsAsJson) {
  TestApp app;
  desktop::Reply reply = invoke_command_sync(app.state(), "delete_metadata_field", json{{"id", 4}}, nullptr);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Cannot delete built-in fields");
  reply = invoke_command_sync(app.state(), "get_log_level", json::object(), nullptr);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "\"info\"");
  reply = invoke_command_sync(app.state(), "set_log_retention", json{{"days", 3}}, nullptr);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
}

// A long command (an export waiting for its save dialog) and a quick one started after it: the
// quick one answers first, and neither runs on the thread that dispatched it.
TEST(Dispatch, BodiesRunOnThePoolAndFinishInEitherOrder) {
  TestApp app;
  // export_logs needs at least one log file to export, so one is written before the call.
  std::filesystem::create_directories(app.log_dir());
  testing::write_text(app.log_dir() / "selvane-a.log", "line\n");
  app.dialogs.save_answer = (app.home.path() / "out.log").string();
  // Holding the dialogs keeps export_logs inside its save dialog until release().
  app.dialogs.hold();

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> order;
  std::vector<desktop::Reply> replies;
  const auto record = [&](const char* name) {
    // The name is captured by value and the rest by reference. The waits below keep every captured
    // local alive until both replies are in.
    return [&, name](desktop::Reply reply) {
      std::lock_guard lock(mutex);
      order.emplace_back(name);
      replies.push_back(std::move(reply));
      cv.notify_all();
    };
  };
  ASSERT_TRUE(dispatch_invoke(app.state(), "export_logs", json::object(), nullptr, record("export_logs")));
  // Proves the export body is running and blocked in its dialog before the quick call is handed
  // over.
  ASSERT_TRUE(app.dialogs.wait_until_called());
  // The dialog was called from a pool thread, not from this test thread that called
  // dispatch_invoke.
  EXPECT_NE(app.dialogs.caller_thread(), std::this_thread::get_id());
  ASSERT_TRUE(
      dispatch_invoke(app.state(), "get_log_level", json::object(), nullptr, record("get_log_level")));
  {
    std::unique_lock lock(mutex);
    // The quick call must answer while the export is still held, with 10 seconds as the bound.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 1; }));
  }
  app.dialogs.release();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
  }
  // replies[1] is the export's reply because order and replies are filled together under one lock.
  EXPECT_EQ(order, (std::vector<std::string>{"get_log_level", "export_logs"}));
  EXPECT_TRUE(replies[1].ok) << replies[1].body;
  EXPECT_EQ(testing::read_text(app.home.path() / "out.log"), "line\n");
}

// Answers of calls made through dispatch_invoke, each waited for with a bound so that a call that
// never answers fails the test instead of hanging it.
class Answers {
 public:
  desktop::ReplyFn record(const std::string& name) {
    // The function captures this, so an Answers must outlive every call it records. Each test
    // keeps it alive until all answers are in.
    return [this, name](desktop::Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.emplace(name, std::move(reply));
      cv_.notify_all();
    };
  }
  std::optional<desktop::Reply> wait(const std::string& name) {
    std::unique_lock lock(mutex_);
    // Waits up to 30 seconds. An empty result lets the caller release held work before failing,
    // instead of hanging the run.
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.count(name) > 0; })) return std::nullopt;
    // A multimap may hold several replies under one name. This returns one of them, which is the
    // only one for names recorded once.
    return replies_.find(name)->second;
  }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts replies under every name together, with a longer bound of 120 seconds for large
    // bursts.
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return replies_.size() >= count; });
  }
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return std::count_if(replies_.begin(), replies_.end(),
                         [&](const auto& r) { return r.first.starts_with(prefix); });
  }
  std::vector<desktop::Reply> all(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<desktop::Reply> found;
    for (const auto& [name, reply] : replies_) {
      if (name.starts_with(prefix)) found.push_back(reply);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // A multimap, because many calls such as the "list" ones record under the same name.
  std::multimap<std::string, desktop::Reply> replies_;
};

// More calls than the command pool has threads, whatever the machine.
std::size_t more_calls_than_threads() { return 4 * std::max(8u, std::thread::hardware_concurrency()) + 8; }

// A long database operation holds the connection; more database calls than there are threads wait for
// it. A command that needs no database still answers, and Stop still reaches the running operation,
// which ends as on an idle machine; the waiting calls are answered after it.
TEST(Dispatch, CallsWaitingForTheDatabaseLeaveThreadsForOtherCallsAndForStop) {
  struct Case {
    const char* command;
    json args;
    const char* event;
    const char* marker;  // the event that holds the command
  };
  // Each long command is held at a progress event that carries the marker, while it holds the
  // database connection.
  const Case cases[] = {
      {"import_files", json::object(), "import-progress", "\"storing\""},
      {"recompute_evolving_quadrics", json{{"criterion", "length"}, {"force", true}}, "pq-progress",
       "\"computing\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TestApp app;
    const auto folder = app.home.path() / "cells";
    // Three copies of the same four-compartment file, added as one import batch.
    for (int i = 0; i < 3; ++i) testing::write_text(folder / fmt::format("c{}.swc", i), testing::kFourCompartmentSwc);
    testing::expect_answer(app.state(), "add_import_batch", {{"directoryPath", folder.string()}});
    json ids = json::array();
    for (const json& file : testing::expect_answer(app.state(), "get_loaded_files", json::object())) {
      ids.push_back(file["id"]);
    }
    ASSERT_EQ(ids.size(), 3u);
    json args = c.args;
    if (std::string(c.command) == "import_files") {
      args = {{"request", {{"fileIds", ids}}}};
    } else {
      ASSERT_EQ(testing::expect_answer(app.state(), "import_files", {{"request", {{"fileIds", ids}}}})["importedCount"],
                3);
    }

    Answers answers;
    auto sink = std::make_shared<HoldingSink>(c.event, c.marker);
    ASSERT_TRUE(dispatch_invoke(app.state(), c.command, args, sink, answers.record("long")));
    // From here the long command runs and holds the connection until release().
    ASSERT_TRUE(sink->wait_until_held());
    const std::size_t waiting = more_calls_than_threads();
    for (std::size_t i = 0; i < waiting; ++i) {
      // Each list call needs the database, so each waits behind the held command.
      ASSERT_TRUE(dispatch_invoke(app.state(), "list_neurons_db", json::object(), nullptr, answers.record("list")));
    }
    ASSERT_TRUE(dispatch_invoke(app.state(), "get_log_level", json::object(), nullptr, answers.record("level")));
    // The result is kept and checked only after release. An ASSERT here would leave the test with
    // the long command still held.
    const auto level = answers.wait("level");
    // Stop does not go through the pool at all: it has answered when the call is handed over.
    ASSERT_TRUE(dispatch_invoke(app.state(), "cancel_operation", json::object(), nullptr, answers.record("cancel")));
    // Checked right after dispatch_invoke returns: the reply was already recorded during the call,
    // before any pool thread could run it.
    EXPECT_EQ(answers.count("cancel"), 1u);
    const auto cancel = answers.wait("cancel");
    // Must be 0: no list call can finish while the long command holds the database.
    const std::size_t listed_before_release = answers.count("list");
    sink->release();
    // Every call ends before the state goes.
    ASSERT_TRUE(answers.wait_for_count(waiting + 3));

    ASSERT_TRUE(level.has_value()) << "get_log_level did not answer while the database calls waited";
    EXPECT_EQ(level->body, "\"info\"");
    ASSERT_TRUE(cancel.has_value()) << "cancel_operation did not answer while the database calls waited";
    // cancel_operation answers true, the reply body being JSON text.
    EXPECT_EQ(cancel->body, "true");
    EXPECT_EQ(listed_before_release, 0u);
    const desktop::Reply done = *answers.wait("long");
    ASSERT_TRUE(done.ok) << done.body;
    const json result = json::parse(done.body);
    // The Stop ended the long command, which reports failure in its result instead of an error
    // reply.
    EXPECT_EQ(result["success"], false);
    if (std::string(c.command) == "import_files") {
      // At least one of the three files was left unstored when the Stop came.
      EXPECT_LT(result["importedCount"].get<int>(), 3);
      EXPECT_EQ(result["errors"].back(), "Operation cancelled by user");
    } else {
      EXPECT_EQ(result["error"], "Operation cancelled");
    }
    // The waiting list calls were answered normally after the long command ended, none of them
    // with an error.
    for (const desktop::Reply& listed : answers.all("list")) EXPECT_TRUE(listed.ok) << listed.body;
  }
}


// A Stop reaches the work that runs when it is given, and only that work. An import is held while it
// stores; Stop is pressed; then each long command is started. Started after the Stop, the second
// command runs to its end as on an idle machine, and the import still ends cancelled (starting a
// long command used to clear the Stop, so the import ran on to its last file). Started before the
// Stop and waiting for the database, it is stopped as well: the user asked for it before pressing
// Stop.
TEST(Dispatch, AStopReachesTheWorkRunningWhenItWasGivenAndNoLaterCommandUndoesIt) {
  struct Fixture {
    std::filesystem::path more;  // two SWC files, m0 and m1, neither stored
    json more_ids;               // their workspace ids
    std::int64_t stored_id = 0;  // a stored neuron none of the imports touches
  };
  using Check = std::function<void(const json&)>;
  // An empty list gives a null json, so comparing it with a string fails instead of calling back()
  // on an empty array.
  const auto last = [](const json& list) { return list.empty() ? json() : list.back(); };
  // The cancelled shape shared by the single-file import, directory import and in-memory load
  // cases.
  const auto cancelled_import = [](const json& r) {
    EXPECT_EQ(r["success"], false) << r;
    EXPECT_EQ(r["error"], "Operation cancelled") << r;
  };
  struct Case {
    const char* command;
    std::function<json(const Fixture&)> args;
    // Only commands that wait for the database can be queued behind the held import and so be
    // stopped by the Stop.
    bool waits_for_the_database;
    Check ran_to_its_end;
    Check stopped;  // when it waits for the database
  };
  // bulk_delete_neurons_from_db answers the count deleted: 1 when it runs to its end, 0 when
  // stopped. A stopped import_files stores none of its two files.
  const Case cases[] = {
      {"import_swc_files_to_db",
       [](const Fixture& f) {
         return json{{"filePaths", {(f.more / "m0.swc").string(), (f.more / "m1.swc").string()}}};
       },
       true,
       [](const json& r) {
         EXPECT_EQ(r["success"], true) << r;
         EXPECT_EQ(r["importedCount"], 2) << r;
       },
       cancelled_import},
      {"import_directory_to_db",
       [](const Fixture& f) {
         return json{{"directoryPath", f.more.string()}};
       },
       true,
       [](const json& r) {
         EXPECT_EQ(r["success"], true) << r;
         EXPECT_EQ(r["importedCount"], 2) << r;
       },
       cancelled_import},
      {"import_files",
       [](const Fixture& f) {
         return json{{"request", {{"fileIds", f.more_ids}}}};
       },
       true,
       [](const json& r) {
         EXPECT_EQ(r["success"], true) << r;
         EXPECT_EQ(r["importedCount"], 2) << r;
       },
       [&](const json& r) {
         EXPECT_EQ(r["success"], false) << r;
         EXPECT_EQ(r["importedCount"], 0) << r;
         EXPECT_EQ(last(r["errors"]), "Operation cancelled by user") << r;
       }},
      {"add_import_batch",
       [](const Fixture& f) {
         return json{{"directoryPath", f.more.string()}};
       },
       false,
       [](const json& r) {
         EXPECT_EQ(r["success"], true) << r;
         EXPECT_EQ(r["files"].size(), 2u) << r;
       },
       nullptr},
      {"add_multiple_import_batches",
       [](const Fixture& f) {
         return json{{"directories", {f.more.string()}}};
       },
       false,
       [](const json& r) {
         ASSERT_EQ(r.size(), 1u) << r;
         EXPECT_EQ(r[0]["success"], true) << r;
         EXPECT_EQ(r[0]["files"].size(), 2u) << r;
       },
       nullptr},
      {"load_directory",
       [](const Fixture& f) {
         return json{{"directoryPath", f.more.string()}};
       },
       false,
       [](const json& r) {
         EXPECT_EQ(r["success"], true) << r;
         EXPECT_EQ(r["parsedCount"], 2) << r;
       },
       nullptr},
      {"load_directory_to_memory",
       [](const Fixture& f) {
         return json{{"directoryPath", f.more.string()}};
       },
       true,
       [](const json& r) {
         EXPECT_EQ(r["success"], true) << r;
         EXPECT_EQ(r["importedCount"], 2) << r;
         EXPECT_EQ(r["isInMemory"], true) << r;
       },
       cancelled_import},
      {"bulk_delete_neurons_from_db",
       [](const Fixture& f) {
         return json{{"neuronIds", {f.stored_id}}};
       },
       true, [](const json& r) { EXPECT_EQ(r, 1); }, [](const json& r) { EXPECT_EQ(r, 0); }},
      {"recompute_evolving_quadrics",
       [](const Fixture&) {
         return json{{"criterion", "length"}, {"force", true}};
       },
       true, [](const json& r) { EXPECT_EQ(r["success"], true) << r; },
       [](const json& r) {
         EXPECT_EQ(r["success"], false) << r;
         EXPECT_EQ(r["error"], "Operation cancelled") << r;
       }},
  };
  // Both orders for every command, a fresh app each time so no state leaks between cases.
  for (const bool second_before_stop : {false, true}) {
    for (const Case& c : cases) {
      // Commands that do not wait for the database have no stopped check, their stopped being
      // nullptr, so they run only in the after-Stop order.
      if (second_before_stop && !c.waits_for_the_database) continue;
      SCOPED_TRACE(fmt::format("{} started {} the Stop", c.command, second_before_stop ? "before" : "after"));
      TestApp app;
      const auto cells = app.home.path() / "cells";
      for (int i = 0; i < 3; ++i)
        testing::write_text(cells / fmt::format("c{}.swc", i), testing::kFourCompartmentSwc);
      Fixture fixture;
      fixture.more = app.home.path() / "more";
      for (int i = 0; i < 2; ++i)
        testing::write_text(fixture.more / fmt::format("m{}.swc", i), testing::kSmallSwc);
      // One neuron in its own folder is stored first, giving stored_id a row that none of the
      // imports below touches.
      testing::write_text(app.home.path() / "kept" / "kept.swc", testing::kSmallSwc);
      ASSERT_EQ(
          testing::expect_answer(app.state(), "import_directory_to_db",
                                 {{"directoryPath", (app.home.path() / "kept").string()}})["importedCount"],
          1);
      fixture.stored_id =
          testing::expect_answer(app.state(), "list_neurons_db", json::object())["neurons"][0]["id"];
      // Both folders become workspace batches but none of their files is stored. cell_ids feeds
      // the held import and more_ids the second command.
      const json cell_batch =
          testing::expect_answer(app.state(), "add_import_batch", {{"directoryPath", cells.string()}});
      const json more_batch =
          testing::expect_answer(app.state(), "add_import_batch", {{"directoryPath", fixture.more.string()}});
      json cell_ids = json::array();
      for (const json& file : cell_batch["files"]) cell_ids.push_back(file["id"]);
      for (const json& file : more_batch["files"]) fixture.more_ids.push_back(file["id"]);
      ASSERT_EQ(cell_ids.size(), 3u);

      Answers answers;
      auto sink = std::make_shared<HoldingSink>("import-progress", "\"storing\"");
      ASSERT_TRUE(dispatch_invoke(app.state(), "import_files", {{"request", {{"fileIds", cell_ids}}}}, sink,
                                  answers.record("first")));
      // The first import is now held while storing its three cells and holds the database.
      ASSERT_TRUE(sink->wait_until_held());
      if (second_before_stop) {
        // Handed over just before the Stop, as a quick second click would: it may not have left the
        // pool's queue yet when the Stop comes.
        ASSERT_TRUE(
            dispatch_invoke(app.state(), c.command, c.args(fixture), nullptr, answers.record("second")));
        ASSERT_TRUE(dispatch_invoke(app.state(), "cancel_operation", json::object(), nullptr,
                                    answers.record("stop")));
        // The Stop has answered synchronously by the time dispatch_invoke returns.
        ASSERT_EQ(answers.count("stop"), 1u);
        sink->release();
      } else {
        ASSERT_TRUE(dispatch_invoke(app.state(), "cancel_operation", json::object(), nullptr,
                                    answers.record("stop")));
        ASSERT_EQ(answers.count("stop"), 1u);
        // The second command has begun (it waits for the database the import holds, or has even
        // answered) before the import goes on.
        WatchedCall second(app.state(), c.command, c.args(fixture));
        // Released only once the second command is waiting for the database or has answered, so it
        // truly starts after the Stop.
        ASSERT_TRUE(second.wait_until_waiting_or_answered());
        sink->release();
        const desktop::Reply reply = second.join();
        ASSERT_TRUE(reply.ok) << reply.body;
        // Started after the Stop, the second command must finish as on an idle machine.
        c.ran_to_its_end(json::parse(reply.body));
      }
      const std::optional<desktop::Reply> first = answers.wait("first");
      ASSERT_TRUE(first.has_value());
      ASSERT_TRUE(first->ok) << first->body;
      const json imported = json::parse(first->body);
      // In both orders the held import ends cancelled with fewer than three files stored.
      EXPECT_EQ(imported["success"], false) << imported;
      EXPECT_LT(imported["importedCount"].get<int>(), 3) << imported;
      EXPECT_EQ(last(imported["errors"]), "Operation cancelled by user") << imported;
      if (second_before_stop) {
        const std::optional<desktop::Reply> second = answers.wait("second");
        ASSERT_TRUE(second.has_value());
        ASSERT_TRUE(second->ok) << second->body;
        // Started before the Stop, the second command must be stopped as well.
        c.stopped(json::parse(second->body));
      }
    }
  }
}

std::size_t process_threads() {
  std::size_t count = 0;
  // Each entry of /proc/self/task is one thread of this process, a Linux-only count.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Calls waiting for the user's answer to a dialog leave threads for other calls as well; the threads
// that served in their place leave once the waits are over.
TEST(Dispatch, CallsWaitingForDialogsLeaveThreadsForOtherCalls) {
  TestApp app;
  testing::write_text(app.log_dir() / "selvane-a.log", "line\n");
  Answers answers;
  // One call is answered first so the pool's threads exist before threads_before is taken.
  ASSERT_TRUE(dispatch_invoke(app.state(), "get_log_level", json::object(), nullptr, answers.record("first")));
  ASSERT_TRUE(answers.wait("first").has_value());
  const std::size_t threads_before = process_threads();
  app.dialogs.hold();
  const std::size_t waiting = more_calls_than_threads();
  for (std::size_t i = 0; i < waiting; ++i) {
    // Every export waits in its held dialog, each keeping a pool thread.
    ASSERT_TRUE(dispatch_invoke(app.state(), "export_logs", json::object(), nullptr, answers.record("export")));
  }
  ASSERT_TRUE(app.dialogs.wait_until_called());
  ASSERT_TRUE(dispatch_invoke(app.state(), "get_log_level", json::object(), nullptr, answers.record("level")));
  const auto level = answers.wait("level");
  const std::size_t exported_before_release = answers.count("export");
  app.dialogs.release();
  // waiting + 2 counts the exports plus the first and level calls.
  ASSERT_TRUE(answers.wait_for_count(waiting + 2));
  ASSERT_TRUE(level.has_value()) << "get_log_level did not answer while the dialog calls waited";
  EXPECT_EQ(level->body, "\"info\"");
  // Must be 0: no export can finish before its dialog is released.
  EXPECT_EQ(exported_before_release, 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 seconds because threads that served in place of the waiting calls leave
  // some time after their waits end.
  while (process_threads() > threads_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(process_threads(), threads_before);
}

// A burst of quick database calls with nothing long running keeps the database busy, but each call
// holds it for a moment only: the burst runs on the threads the pool has. Before, every wait for the
// lock that another quick call held started a thread, and 1,000 calls grew the pool to some 600-800.
TEST(Dispatch, ABurstOfQuickDatabaseCallsRunsOnThePoolItHas) {
  TestApp app;
  // Opening the database first keeps the cost of opening it out of the burst.
  testing::expect_answer(app.state(), "list_neurons_db", json::object());  // the database is opened
  // Threads that served in the place of waiting calls of earlier tests leave once those waits ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The pool keeps growing past its serving size while extra threads from earlier tests linger.
  // Waiting until it shrinks back gives a clean start for the peak.
  while (command_pool_threads().now > command_pool_threads().serving &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The peak is measured from here, so only the burst below counts.
  restart_command_pool_peak();
  const std::size_t calls = 1000;
  Answers answers;
  for (std::size_t i = 0; i < calls; ++i) {
    ASSERT_TRUE(dispatch_invoke(app.state(), "list_neurons_db", json::object(), nullptr, answers.record("list")));
  }
  ASSERT_TRUE(answers.wait_for_count(calls));
  for (const desktop::Reply& listed : answers.all("list")) ASSERT_TRUE(listed.ok) << listed.body;
  const CommandPoolThreads threads = command_pool_threads();
  // Worked numbers: with 16 serving threads the pool may reach at most 32 during the 1000 calls.
  EXPECT_LE(threads.peak, 2 * threads.serving) << "serving " << threads.serving;
}

TEST(Dispatch, ArgumentErrorsAreRepliedFromTheTask) {
  TestApp app;
  std::promise<desktop::Reply> answer;
  // Argument errors do not make dispatch_invoke return false. It returns true and the error comes
  // through the reply function from the pool task.
  ASSERT_TRUE(dispatch_invoke(app.state(), "set_log_level", json{{"level", 5}}, nullptr,
                              [&](desktop::Reply reply) { answer.set_value(std::move(reply)); }));
  auto future = answer.get_future();
  // A 10-second bound, so a reply that never comes fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const desktop::Reply reply = future.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "invalid args `level` for command `set_log_level`: invalid type: integer `5`, expected a string");
}

TEST(Dispatch, InvokeToolAnswersLikeTheDispatcher) {
  testing::TempDir home;
  const std::string tool = std::string(SELVANE_BINARY_DIR) + "/src/selvane-invoke";
  // Skipped, not failed, when the tool was not built with this run.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "selvane-invoke not built";
  // HOME and XDG_DATA_HOME point into the temporary home, so the tool's log folder lands there and
  // can be compared exactly.
  const std::string env =
      "HOME=" + home.path().string() + " XDG_DATA_HOME=" + (home.path() / "data").string() + " ";
  const auto run = [&](const std::string& args, const std::filesystem::path& out) {
    // Standard output and errors both go to one file, so the text compared below is whatever the
    // tool printed.
    return std::system((env + tool + " " + args + " >" + out.string() + " 2>&1").c_str());
  };
  const auto out = home.path() / "out.txt";
  // std::system answers 0 only when the tool exited with status 0.
  EXPECT_EQ(run("get_log_path", out), 0);
  EXPECT_EQ(testing::read_text(out),
            "\"" + (home.path() / "data" / "org.selvane.desktop" / "logs").string() + "\"\n");
  // A refused argument gives a non-zero status and the same text as the dispatcher's reply,
  // followed by a newline.
  EXPECT_NE(run("set_log_level '{\"level\":5}'", out), 0);
  EXPECT_EQ(
      testing::read_text(out),
      "invalid args `level` for command `set_log_level`: invalid type: integer `5`, expected a string\n");
  EXPECT_NE(run("no_such_command_here", out), 0);
  EXPECT_EQ(testing::read_text(out), "Command no_such_command_here not found\n");

  // What is not JSON is refused with the reader's words; repeated keys and a NUL in a path as the
  // dispatcher refuses them.
  const auto csv = home.path() / "t.csv";
  // The CSV exists, so in the last case below only the NUL inside the nested config refuses the
  // path.
  testing::write_text(csv, "eigenvalue_1,eigenvalue_2,eigenvalue_3\n3,2,1\n");
  struct Case {
    std::string args;
    int status;
    std::string answer;
  };
  // Text that is not JSON exits with status 2 and the parser's own message. Arguments refused by
  // the dispatcher exit with 1. The value 1e309 overflows a double, so the reader refuses it.
  const Case cases[] = {
      {"set_log_level '{\"level\":NaN}'", 2,
       "Invalid JSON arguments: parse error at line 1, column 10: syntax error while parsing value - invalid "
       "literal; last read: '\"level\":N'\n"},
      {"set_log_level '{\"level\":1e309}'", 2, "Invalid JSON arguments: number overflow parsing '1e309'\n"},
      {"set_log_level '{\"level\":\"\\ud800\"}'", 2,
       "Invalid JSON arguments: parse error at line 1, column 17: syntax error while parsing value - invalid "
       "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'\n"},
      {"set_log_level '{\"level\":\"debug\",\"level\":\"info\"}'", 1,
       "invalid args `level` for command `set_log_level`: duplicate field `level`\n"},
      {"generate_plot '{\"config\":{\"csvPath\":\"" + csv.string() +
           "\\u0000/../none.csv\",\"title\":\"t\",\"width\":10,\"height\":10}}'",
       1,
       "invalid args `config` for command `generate_plot`: invalid value: a string holding a NUL character, "
       "expected a path\n"},
  };
  for (const Case& c : cases) {
    // WEXITSTATUS takes the exit code out of the status that std::system answers.
    EXPECT_EQ(WEXITSTATUS(run(c.args, out)), c.status) << c.args;
    EXPECT_EQ(testing::read_text(out), c.answer) << c.args;
  }
}

}  // namespace
}  // namespace selvane::desktop
