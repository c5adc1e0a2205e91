/*
 * Tests the metadata-field commands (get, create, update, toggle, delete) through the command
 * dispatcher, together with the settings-file parsing, writing, backup and path lookup beneath
 * them. The fixture owns a TestApp whose state every command runs against. Its helpers either hand
 * back the raw reply or unwrap an answer or an error, and they read the settings file back as JSON
 * so tests can check what was saved to disk and not only what was answered. Tests that need a
 * prepared file create its directory and write the file before the first command, or call
 * restart() so a fresh state reads it the way start-up does.
 */
#include "desktop/database_commands/metadata_fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../core_test_support.h"
#include "desktop/dispatch.h"

namespace selvane::desktop {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::TestApp;
using testing::write_text;

// One user field whose id 7 lies above every built-in id (1 to 5), so ids made after it show the
// largest-plus-one rule: the next create gets 8.
constexpr const char* kUserField7 =
    R"([{"id":7,"fieldName":"lab","displayName":"Lab","fieldType":"text","isEnabled":true,"isRequired":false,"isBuiltin":false,"displayOrder":20}])";

// Every test gets a new TestApp; no settings file exists until a test or a saving command writes
// one.
class MetadataFields : public ::testing::Test {
 protected:
  // Call after writing the settings file: a fresh state reads it as start-up does.
  void restart() {
    // The state objects are built again from nothing, and the existing logging object is handed
    // over so that log output keeps going to the same place.
    app.objects = create_state_objects(std::move(app.objects.logging));
    // The view is built again from the new objects, so that it is made from them and not from the
    // ones just replaced.
    app.state_view.emplace(app.objects.view(app.dialogs));
  }
  // call returns the reply unchecked; ok and err go through helpers that expect an answer or an
  // error and return the answer body or the message.
  desktop::Reply call(const std::string& name, json args = json::object()) {
    return testing::call_command(app.state(), name, std::move(args));
  }
  json ok(const std::string& name, json args = json::object()) {
    return testing::expect_answer(app.state(), name, std::move(args));
  }
  std::string err(const std::string& name, json args = json::object()) {
    return testing::expect_error(app.state(), name, std::move(args));
  }
  // Keeps list order, so comparing with a vector checks the order of the fields as well as which
  // ids are present.
  static std::vector<int> ids(const json& list) {
    std::vector<int> out;
    for (const auto& field : list) out.push_back(field.at("id").get<int>());
    return out;
  }
  // Parses what is on disk, not the list held in memory, so assertions on it check what a command
  // actually saved.
  json file_fields() { return json::parse(read_text(app.settings_file())); }
  // Valid create arguments with no id and no isBuiltin. Tests change fieldType or erase fieldName
  // from this to build their edge cases.
  static json new_field(const char* name) {
    return {{"fieldName", name}, {"displayName", name}, {"fieldType", "text"},
            {"isEnabled", true}, {"isRequired", false}, {"displayOrder", 5}};
  }

  TestApp app;
};

TEST_F(MetadataFields, NoSettingsFileGivesTheBuiltInFieldsAndWritesNothing) {
  const json list = ok("get_metadata_fields");
  // With no file, the five built-ins come back in id order.
  ASSERT_EQ(ids(list), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list[0], json::parse(R"({"id":1,"fieldName":"name","displayName":"Name","fieldType":"text",
      "isEnabled":true,"isRequired":true,"isBuiltin":true,"displayOrder":0,"description":"Name of the neuron"})"));
  // Only the fourth built-in carries choices. The fifth has displayOrder 10, and optional keys
  // that are unset are left out of the answer instead of being sent as null.
  EXPECT_EQ(list[3]["options"],
            json({"Pyramidal", "Interneuron", "Purkinje", "Granule", "Motor", "Sensory", "Other"}));
  EXPECT_EQ(list[4]["displayOrder"], 10);
  EXPECT_FALSE(list[0].contains("defaultValue"));
  EXPECT_FALSE(list[0].contains("options"));
  // Reading the list alone never creates the settings file.
  EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
}

TEST_F(MetadataFields, UserFieldsComeFirstAndIdsGrowFromTheLargest) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  write_text(app.settings_file(), kUserField7);
  // The file's own fields come first; built-ins missing from the file are added after them.
  EXPECT_EQ(ids(ok("get_metadata_fields")), (std::vector<int>{7, 1, 2, 3, 4, 5}));
  const json created = ok("create_metadata_field", new_field("strain"));
  EXPECT_EQ(created["id"], 8);
  EXPECT_EQ(created["isBuiltin"], false);
  // The saved file holds the built-ins too, and the new field goes at the end: 7, 1 to 5, then 8.
  EXPECT_EQ(ids(file_fields()), (std::vector<int>{7, 1, 2, 3, 4, 5, 8}));

  // Deleting the largest id makes it free again.
  EXPECT_EQ(ok("delete_metadata_field", {{"id", 8}}), nullptr);
  // After 8 is deleted the largest id is 7 again, so 7 + 1 gives 8 once more.
  EXPECT_EQ(ok("create_metadata_field", new_field("again"))["id"], 8);
}

// Ids are compared as signed numbers: when every id is negative, the new one is the largest plus 1.
TEST_F(MetadataFields, NewIdFollowsTheLargestEvenWhenAllAreNegative) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  json fields = json::parse(metadata_fields_text(default_metadata_fields()));
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]["id"] = -10 + static_cast<int>(i);
  write_text(app.settings_file(), fields.dump());
  EXPECT_EQ(ids(ok("get_metadata_fields")), (std::vector<int>{-10, -9, -8, -7, -6}));
  EXPECT_EQ(ok("create_metadata_field", new_field("lab"))["id"], -5);
}

// A name already in use (by a built-in field or one of the user's), an empty or blank name, or a type
// the forms do not know is refused, and nothing stored changes. Names are compared exactly: values
// are stored under the name as given, so "Species" is another field than "species".
TEST_F(MetadataFields, TakenOrBlankNamesAndUnknownTypesAreRefused) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  write_text(app.settings_file(), kUserField7);
  ok("toggle_metadata_field", {{"id", 7}, {"enable", true}});  // the file now holds all six fields
  const std::string before = read_text(app.settings_file());
  const struct {
    const char* name;
    const char* type;
    const char* error;
  } cases[] = {
      {"species", "text", "Field name \"species\" is taken by a built-in field"},
      {"name", "select", "Field name \"name\" is taken by a built-in field"},
      {"lab", "text", "Field name \"lab\" is already in use"},
      {"", "text", "Field name must not be empty"},
      {" \t ", "text", "Field name must not be empty"},
      {"strain", "checkbox",
       "Unknown field type \"checkbox\": expected text, select, number, date or textarea"},
      {"strain", "", "Unknown field type \"\": expected text, select, number, date or textarea"},
  };
  // Each case swaps in its own type. The streamed name labels a failure. The blank " \t " case
  // shows that a name made only of whitespace counts as empty.
  for (const auto& c : cases) {
    json args = new_field(c.name);
    args["fieldType"] = c.type;
    EXPECT_EQ(err("create_metadata_field", args), c.error) << c.name;
  }
  EXPECT_EQ(read_text(app.settings_file()), before);
  EXPECT_EQ(ids(ok("get_metadata_fields")), (std::vector<int>{7, 1, 2, 3, 4, 5}));

  // A built-in field deleted from the file by hand still holds its name.
  json without_species = file_fields();
  // The file order is 7, 1, 2, 3, 4, 5, so index 2 is id 2, the built-in "species".
  without_species.erase(2);
  write_text(app.settings_file(), without_species.dump());
  EXPECT_EQ(err("create_metadata_field", new_field("species")),
            "Field name \"species\" is taken by a built-in field");

  // Differs from "species" only in case, so it is accepted and stored exactly as given.
  EXPECT_EQ(ok("create_metadata_field", new_field("Species"))["fieldName"], "Species");
  json textarea = new_field("remarks");
  textarea["fieldType"] = "textarea";
  EXPECT_EQ(ok("create_metadata_field", textarea)["fieldType"], "textarea");

  // An edit may not give a field an unknown type, but keeps one the field already has.
  json edit = new_field("ignored");
  edit.erase("fieldName");
  edit["id"] = 7;
  edit["fieldType"] = "checkbox";
  const std::string kept = read_text(app.settings_file());
  EXPECT_EQ(err("update_metadata_field", edit),
            "Unknown field type \"checkbox\": expected text, select, number, date or textarea");
  // The refused update left the file byte for byte as it was.
  EXPECT_EQ(read_text(app.settings_file()), kept);
  json odd = file_fields();
  // odd[0] is field 7, first in the file. Setting its stored type to "checkbox" by hand means the
  // edit below sends the type the field already has.
  odd[0]["fieldType"] = "checkbox";
  write_text(app.settings_file(), odd.dump());
  edit["displayName"] = "Laboratory";
  EXPECT_EQ(ok("update_metadata_field", edit)["displayName"], "Laboratory");
}

TEST_F(MetadataFields, EmptyListAndBuiltInsRestored) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  // An empty list on disk still yields the five built-ins.
  write_text(app.settings_file(), "[]");
  EXPECT_EQ(ids(ok("get_metadata_fields")), (std::vector<int>{1, 2, 3, 4, 5}));

  // "species" deleted by hand comes back at the end; "name" disabled by the user stays disabled;
  // a user field named like a built-in does not count as the built-in.
  json fields = json::parse(metadata_fields_text(default_metadata_fields()));
  // Starting from ids 1 to 5, erasing index 1 removes id 2, leaving 1, 3, 4, 5.
  fields.erase(1);
  fields[0]["isEnabled"] = false;
  // A copy of user field 7, renamed "notes", is appended, giving 1, 3, 4, 5, 7.
  fields.push_back(json::parse(kUserField7)[0]);
  fields.back()["fieldName"] = "notes";
  // Index 3 is id 5, leaving 1, 3, 4, 7. The missing built-ins 2 and 5 are then added after them
  // in id order, so the expected list is 1, 3, 4, 7, 2, 5.
  fields.erase(3);  // the built-in "notes"
  write_text(app.settings_file(), fields.dump());
  const json list = ok("get_metadata_fields");
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3, 4, 7, 2, 5}));
  // The disabled flag the file holds for built-in 1 wins over the built-in default.
  EXPECT_EQ(list[0]["isEnabled"], false);
}

TEST_F(MetadataFields, FilesThatDoNotParseLeaveTheListInMemory) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  const struct {
    const char* content;
    // Cases are a missing required key, an id past the 32-bit signed range, a repeated known key,
    // an object where a list belongs, trailing text after valid JSON, and text that is not JSON.
    // For the last two, only the message prefix is checked.
    const char* error;
  } cases[] = {
      {R"([{"id":9,"fieldName":"a","displayName":"A","fieldType":"text","isEnabled":true,"isRequired":false,"displayOrder":1}])",
       "Failed to parse settings file: missing field `isBuiltin` at index 0"},
      {R"([{"id":2147483648,"fieldName":"a","displayName":"A","fieldType":"text","isEnabled":true,"isRequired":false,"isBuiltin":false,"displayOrder":1}])",
       "Failed to parse settings file: invalid value: integer `2147483648`, expected i32 at index 0"},
      {R"([{"id":9,"id":10,"fieldName":"a","displayName":"A","fieldType":"text","isEnabled":true,"isRequired":false,"isBuiltin":false,"displayOrder":1}])",
       "Failed to parse settings file: duplicate field `id`"},
      {R"({"id":9})", "Failed to parse settings file: invalid type: map, expected a sequence"},
      {"[] x", nullptr},
      {"not json", nullptr},
  };
  for (const auto& c : cases) {
    write_text(app.settings_file(), c.content);
    auto loaded = load_metadata_fields(app.state().metadata_fields);
    ASSERT_FALSE(loaded) << c.content;
    if (c.error != nullptr) {
      EXPECT_EQ(loaded.error(), c.error);
    } else {
      EXPECT_TRUE(loaded.error().starts_with("Failed to parse settings file: ")) << loaded.error();
    }
    EXPECT_EQ(ids(ok("get_metadata_fields")), (std::vector<int>{1, 2, 3, 4, 5}));
  }
  // Start-up ignores a broken file and keeps the built-in list.
  restart();
  EXPECT_EQ(app.objects.metadata_fields->fields.lock().value()->size(), 5u);
}

TEST_F(MetadataFields, UnparsableFileIsKeptBeforeTheFirstSave) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  // Cut off mid-object, so it never parses, and its id 7 is never seen.
  const std::string broken = R"([{"id":7,"fieldName":"lab", oops)";
  write_text(app.settings_file(), broken);
  restart();
  // The first save after a broken load copies the broken file aside before writing.
  ok("create_metadata_field", new_field("strain"));
  auto backup = app.settings_file();
  backup += ".bak";
  EXPECT_EQ(read_text(backup), broken);
  // With id 7 never loaded, the largest id is 5, so the new field gets 5 + 1 = 6.
  EXPECT_EQ(ids(file_fields()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  auto& logging = testing::global_logging();
  // Flushed so that buffered log lines reach the log file before it is read.
  logging.setup.guard.flush();
  EXPECT_NE(read_text(logging.setup.log_file)
                .find(" WARN selvane::metadata_fields: Settings file " + app.settings_file().string() +
                      " could not be read or parsed; kept as " + backup.string() + "\n"),
            std::string::npos);

  // A later broken file does not overwrite the first backup.
  write_text(app.settings_file(), "still broken");
  // Id 6 is still in memory, so the toggle succeeds and saves. The name .bak is taken, so the new
  // broken text goes to .bak.1.
  ok("toggle_metadata_field", {{"id", 6}, {"enable", false}});
  auto second = app.settings_file();
  second += ".bak.1";
  EXPECT_EQ(read_text(backup), broken);
  EXPECT_EQ(read_text(second), "still broken");
  // Index 5 is id 6, after the five built-ins.
  EXPECT_EQ(file_fields()[5]["isEnabled"], false);
}

TEST_F(MetadataFields, NullOptionalsAreAbsentAndLeftOutOnWrite) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  write_text(
      app.settings_file(),
      R"([{"displayOrder":1,"id":9,"fieldName":"a","displayName":"A","fieldType":"select","isEnabled":true,
                 "isRequired":false,"isBuiltin":false,"options":null,"defaultValue":null,"description":null,"extra":[1]}])");
  const json list = ok("get_metadata_fields");
  // A null optional reads as absent, not as an empty list.
  EXPECT_FALSE(list[0].contains("options"));
  // The toggle exists only to force a save of the whole list.
  ok("toggle_metadata_field", {{"id", 9}, {"enable", true}});
  const std::string text = read_text(app.settings_file());
  // On write, nulls are dropped entirely and the unknown key is not carried over.
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

// Unknown keys are skipped whole: repeating one, or repeating a key inside its value, is no error.
TEST_F(MetadataFields, RepeatedUnknownKeysAreSkipped) {
  const auto parsed = parse_metadata_fields(
      R"([{"id":9,"x":1,"x":2,"fieldName":"a","displayName":"A","fieldType":"text","isEnabled":true,
           "isRequired":false,"isBuiltin":false,"displayOrder":1,"y":{"k":1,"k":2}}])");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->at(0).id, 9);
}

TEST_F(MetadataFields, SettingsFileLayout) {
  // Fields not set here keep their defaults, which the expected text shows as enabled, not
  // required and not built-in.
  MetadataField field;
  field.id = 3;
  field.field_name = "kind";
  field.display_name = "Kind";
  field.field_type = "select";
  field.display_order = -1;
  field.options = std::vector<std::string>{"a", "b"};
  field.default_value = "a";
  MetadataField empty_options = field;
  // An empty options list is a value, not absence: it is written as [], while the unset default
  // value is left out.
  empty_options.options = std::vector<std::string>{};
  empty_options.default_value.reset();
  EXPECT_EQ(metadata_fields_text({field, empty_options}), R"([
  {
    "id": 3,
    "fieldName": "kind",
    "displayName": "Kind",
    "fieldType": "select",
    "isEnabled": true,
    "isRequired": false,
    "isBuiltin": false,
    "displayOrder": -1,
    "options": [
      "a",
      "b"
    ],
    "defaultValue": "a"
  },
  {
    "id": 3,
    "fieldName": "kind",
    "displayName": "Kind",
    "fieldType": "select",
    "isEnabled": true,
    "isRequired": false,
    "isBuiltin": false,
    "displayOrder": -1,
    "options": []
  }
])");
  // No fields write a bare "[]", without the indented layout used above.
  EXPECT_EQ(metadata_fields_text({}), "[]");
  auto back = parse_metadata_fields(metadata_fields_text({field, empty_options}));
  ASSERT_TRUE(back);
  // Writing and then parsing gives back equal fields, including the difference between empty
  // options and absent options.
  EXPECT_EQ(*back, (std::vector<MetadataField>{field, empty_options}));
}

TEST_F(MetadataFields, UpdateToggleAndDelete) {
  json args = new_field("ignored");
  args.erase("fieldName");
  args["id"] = 4;
  args["displayName"] = "Cell class";
  args["description"] = "edited";
  const json updated = ok("update_metadata_field", args);
  // Id 4 is a built-in; the update keeps its stored name and its built-in flag.
  EXPECT_EQ(updated["fieldName"], "cell_type");
  EXPECT_EQ(updated["isBuiltin"], true);
  EXPECT_EQ(updated["displayName"], "Cell class");
  EXPECT_FALSE(updated.contains("options"));  // no options given: the choices are gone
  // With no user fields, index 3 of the file is id 4, and what was saved matches the answer.
  EXPECT_EQ(file_fields()[3], updated);

  // Built-ins can be disabled but never deleted; toggle and delete answer null on success.
  EXPECT_EQ(err("delete_metadata_field", {{"id", 4}}), "Cannot delete built-in fields");
  EXPECT_EQ(ok("toggle_metadata_field", {{"id", 4}, {"enable", false}}), nullptr);
  EXPECT_EQ(file_fields()[3]["isEnabled"], false);

  args["id"] = 99;
  EXPECT_EQ(err("update_metadata_field", args), "Field with id 99 not found");
  EXPECT_EQ(err("toggle_metadata_field", {{"id", 99}, {"enable", true}}), "Field with id 99 not found");
  EXPECT_EQ(err("delete_metadata_field", {{"id", 99}}), "Field with id 99 not found");
  // None of the refused calls added or dropped a field.
  EXPECT_EQ(file_fields().size(), 5u);

  const json created = ok("create_metadata_field", new_field("lab"));
  EXPECT_EQ(ok("delete_metadata_field", {{"id", created["id"]}}), nullptr);
  // Creating then deleting leaves exactly the built-ins in the file.
  EXPECT_EQ(ids(file_fields()), (std::vector<int>{1, 2, 3, 4, 5}));
  // No temporary file is left beside the settings file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.settings_file().parent_path()), {}), 1);
}

// Another instance of the program wrote the file after this one read it: a change here takes its
// fields in instead of writing over them, and a new id follows the largest of both.
TEST_F(MetadataFields, ChangesKeepFieldsAnotherInstanceWrote) {
  // With no file yet, this instance starts from the built-ins alone.
  EXPECT_EQ(ids(ok("get_metadata_fields")), (std::vector<int>{1, 2, 3, 4, 5}));
  ok("create_metadata_field", new_field("mine"));
  json list = file_fields();
  json other = new_field("theirs");
  other["id"] = 9;
  other["isBuiltin"] = false;
  list.push_back(other);
  // Stands in for the other instance: it writes id 9 after this instance last read the file.
  write_text(app.settings_file(), list.dump());

  ok("create_metadata_field", new_field("second"));
  ok("toggle_metadata_field", {{"id", 9}, {"enable", false}});
  // The create took in 9 from disk and got 9 + 1 = 10; the toggle then found 9 among the fields
  // taken in.
  EXPECT_EQ(ids(file_fields()), (std::vector<int>{1, 2, 3, 4, 5, 6, 9, 10}));
  // Index 6 is id 9, after 1 to 6, and it is now disabled.
  EXPECT_EQ(file_fields().at(6).at("isEnabled"), false);
  // Only 10 was created, so 11 names nothing.
  EXPECT_EQ(err("delete_metadata_field", {{"id", 11}}), "Field with id 11 not found");
}

TEST_F(MetadataFields, CreateAboveTheLargestPossibleIdIsRefused) {
  std::filesystem::create_directories(app.settings_file().parent_path());
  write_text(
      app.settings_file(),
      R"([{"id":2147483647,"fieldName":"a","displayName":"A","fieldType":"text","isEnabled":true,"isRequired":false,"isBuiltin":false,"displayOrder":1}])");
  // Loads the file, making 2147483647 the largest id known in memory.
  ok("get_metadata_fields");
  // Adding 1 to 2147483647 would leave the 32-bit range, so the create is refused instead.
  EXPECT_EQ(err("create_metadata_field", new_field("b")), "No field id above 2147483647 is available");
  EXPECT_EQ(file_fields().size(), 1u);  // untouched
}

TEST_F(MetadataFields, BrokenLocksAreReported) {
  app.objects.metadata_fields->fields.poison();
  // Each command reports the broken lock as its error instead of touching the list.
  EXPECT_EQ(err("get_metadata_fields"), "Failed to lock fields: poisoned lock: another task failed inside");
  EXPECT_EQ(err("create_metadata_field", new_field("x")),
            "Failed to lock fields: poisoned lock: another task failed inside");
  app.objects.metadata_fields->settings_path.poison();
  // Both locks are now broken, yet the message names the settings path, so the load takes that
  // lock before taking any lock on the fields.
  auto loaded = load_metadata_fields(*app.objects.metadata_fields);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Failed to lock settings path: poisoned lock: another task failed inside");
}

TEST(LockedPart, AHolderLeavingByAnExceptionBreaksTheLock) {
  Locked<int> part(1);
  try {
    // The guard is still held when the throw leaves the scope, which is what breaks the lock.
    auto guard = part.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  auto again = part.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");

  Locked<int> healthy(1);
  { auto guard = healthy.lock(); }
  EXPECT_TRUE(healthy.lock());
}

TEST(MetadataFieldsPath, BesideTheDefaultDatabase) {
  TestApp app;
  MetadataFieldsState state;
  // The path lies under the test home's data directory, beside where the default database lives.
  EXPECT_EQ(metadata_fields_path(state).value(),
            app.home.path() / "data" / "selvane" / "metadata_fields.json");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(metadata_fields_path(state).value(),
            app.home.path() / "data" / "selvane" / "metadata_fields.json");
  // A new state, so that this lookup shares nothing with the two above. With HOME also unset, the
  // result is a bare file name.
  MetadataFieldsState fresh;
  ::unsetenv("HOME");
  EXPECT_EQ(metadata_fields_path(fresh).value(), std::filesystem::path("metadata_fields.json"));
}

}  // namespace
}  // namespace selvane::desktop
