// The command table: every command of the page with its arguments (key, kind, optional) in the
// order they are taken, and its body. Shared states are reached through CommandContext::state.
#include "desktop/analysis/commands.h"
#include "desktop/command.h"
#include "desktop/database_commands/database_commands.h"
#include "desktop/database_commands/memory_directory.h"
#include "desktop/database_commands/merge.h"
#include "desktop/database_commands/metadata_fields.h"
#include "desktop/database_commands/neuron_commands.h"
#include "desktop/database_commands/recompute_quadrics.h"
#include "desktop/dispatch.h"
#include "desktop/import/batches.h"
#include "desktop/import/dialogs_presets.h"
#include "desktop/import/directory_loading.h"
#include "desktop/import/import_pipeline.h"
#include "desktop/import/metadata_patterns.h"
#include "desktop/import/swc_listing.h"
#include "desktop/import/workspace.h"
#include "desktop/logs/log_commands.h"
#include "desktop/plots/plot_commands.h"
#include "desktop/population/population_commands.h"
#include "desktop/structures/structure_commands.h"

namespace selvane::desktop {

namespace {

// These short names keep each table row on one line; the kind given with a key decides what
// check_kind tests before the body runs, and which Args getter the body must use to read the
// value.
constexpr ArgKind kText = ArgKind::Text;
// A Boolean argument is read with boolean, or with opt_boolean when it is optional, in which case
// a missing or null value comes back as none and the body decides what absence means.
constexpr ArgKind kBool = ArgKind::Boolean;
// U32 values are read with Args::integer as std::int64_t, so a body taking a count such as
// get_recent_logs's count widens it rather than reading an unsigned type.
constexpr ArgKind kU32 = ArgKind::U32;
// U64 is the only kind read with unsigned_integer; perform_population_mds reads its optional
// nDimensions through opt_unsigned_integer.
constexpr ArgKind kU64 = ArgKind::U64;
// I32 and I64 both come back from Args::integer as std::int64_t; the table's ids of neurons and
// structures use I64, while metadata field ids and displayOrder use I32.
constexpr ArgKind kI32 = ArgKind::I32;
constexpr ArgKind kI64 = ArgKind::I64;
// Number values are read as double with number or opt_number, as the coordinates and path weights
// below are.
constexpr ArgKind kNumber = ArgKind::Number;
// Each text in a TextList is checked by check_text_value under the list's own key, so a list such
// as directories gets the path limit for every entry.
constexpr ArgKind kTextList = ArgKind::TextList;
// IntegerList values are read with integer_list as a vector of std::int64_t.
constexpr ArgKind kIntList = ArgKind::IntegerList;
// Object arguments are read with json and are not checked against a record; texts inside the map
// are still checked by check_text_value under their keys.
constexpr ArgKind kObject = ArgKind::Object;
// A Record row must also give the record's name and its check as the fourth and fifth ParamSpec
// fields, which is why required record rows spell out false for the optional field before them.
constexpr ArgKind kRecord = ArgKind::Record;
// For a RecordList the record's check is the owner's check of one record, as with
// preview_metadata's list of MetadataPattern.
constexpr ArgKind kRecordList = ArgKind::RecordList;
// Fills ParamSpec's third field; an optional argument that is missing or null is absent, and the
// body must read it with the opt_ getter, since getters of required keys assume the key passed.
constexpr bool opt = true;
// Fills CommandSpec's fourth field, after the body; in this table only cancel_operation sets it,
// so a Stop is answered on the handing-over thread even while the command pool is busy. A body
// marked this way must take no lock, touch no file and never wait.
constexpr bool kAtOnce = true;  // CommandSpec::answers_at_once

// Builds the rows by aggregate initialization, in order name, params, body and the optional
// at-once flag; ParamSpec fields left out default to required, no record name and no check. The
// order of keys inside a row is the order take_arguments takes them, so it decides which error is
// reported first: for update_vertex_position_and_save given neither filePath nor newX, the answer
// names filePath.
std::vector<CommandSpec> build_table() {
  // A key also sets the length limit check_text_value applies to its texts, so renaming a key such
  // as swcPath or directories can change how long a value may be. For example get_recent_logs
  // called with only count passes with levelFilter absent, while a count that fails check_kind
  // answers "invalid args `count` for command `get_recent_logs`: {inner}" before the body runs.
  return {
      // Logging.
      {"export_logs", {{"customPath", kText, opt}}, &export_logs},
      {"get_log_level", {}, &get_log_level},
      {"get_log_path", {}, &get_log_path},
      {"get_log_retention", {}, &get_log_retention},
      {"get_recent_logs", {{"count", kU32}, {"levelFilter", kText, opt}}, &get_recent_logs},
      {"log_from_frontend", {{"level", kText}, {"module", kText}, {"message", kText}}, &log_from_frontend},
      {"set_log_level", {{"level", kText}}, &set_log_level},
      {"set_log_retention", {{"days", kU32}}, &set_log_retention},

      // Structures of SWC files.
      {"check_self_intersections", {{"swcPath", kText}}, &check_self_intersections},
      {"compute_dendrite_eigenvalues",
       {{"swcPath", kText}, {"compartment", kText, opt}, {"quadricMode", kText, opt}},
       &compute_dendrite_eigenvalues},
      {"find_intersecting_edges", {{"swcPath", kText}}, &find_intersecting_edges},
      {"load_compartment_structure",
       {{"swcPath", kText}, {"compartmentType", kText}},
       &load_compartment_structure},
      {"load_neuron_structure", {{"swcPath", kText}}, &load_neuron_structure},
      {"load_swc_structure", {{"swcPath", kText}}, &load_swc_structure},
      {"process_swc_directory", {{"directoryPath", kText}}, &process_swc_directory},
      {"save_image", {{"imageData", kText}, {"defaultFilename", kText}}, &save_image},
      {"update_vertex_position_and_save",
       {{"filePath", kText}, {"vertexId", kText}, {"newX", kNumber}, {"newY", kNumber}, {"newZ", kNumber}},
       &update_vertex_position_and_save},

      // Neuron database.
      {"bulk_delete_neurons_from_db", {{"neuronIds", kIntList}}, &bulk_delete_neurons_from_db},
      {"check_duplicate_neurons", {}, &check_duplicate_neurons},
      {"check_evolving_quadrics", {{"databasePath", kText, opt}}, &check_evolving_quadrics},
      {"clear_database_changes", {}, &clear_database_changes},
      {"close_database", {}, &close_database},
      {"compute_eigenvalues_from_db",
       {{"structureId", kI64}, {"quadricMode", kText, opt}},
       &compute_eigenvalues_from_db},
      {"create_database_file", {}, &create_database_file},
      {"delete_neuron_from_db", {{"neuronId", kI64}}, &delete_neuron_from_db},
      {"get_database_path", {}, &get_database_path},
      {"get_database_status", {}, &get_database_status},
      {"get_neuron_structures", {{"neuronId", kI64}}, &get_neuron_structures},
      {"import_directory_to_db",
       {{"directoryPath", kText}, {"includeSubdirectories", kBool, opt}},
       &import_directory_to_db},
      {"import_swc_files_to_db",
       {{"filePaths", kTextList}, {"databasePath", kText, opt}},
       &import_swc_files_to_db},
      {"list_neurons_db", {{"databasePath", kText, opt}}, &list_neurons_db},
      {"load_directory_to_memory",
       {{"directoryPath", kText}, {"includeSubdirectories", kBool, opt}},
       &load_directory_to_memory},
      {"load_structure_from_db", {{"structureId", kI64}}, &load_structure_from_db},
      {"merge_database_execute",
       {{"request", kRecord, false, "MergeRequest", &check_merge_request}},
       &merge_database_execute},
      {"merge_database_scan", {{"sourcePath", kText}}, &merge_database_scan},
      {"open_database", {{"dbPath", kText}}, &open_database},
      {"recompute_evolving_quadrics",
       {{"criterion", kText, opt},
        {"wLength", kNumber, opt},
        {"wStraightness", kNumber, opt},
        {"wCentrality", kNumber, opt},
        {"wRadius", kNumber, opt},
        {"force", kBool, opt},
        {"quadricMode", kText, opt}},
       &recompute_evolving_quadrics},
      {"relocate_source_files",
       {{"newBaseDirectory", kText}, {"recursive", kBool, opt}},
       &relocate_source_files},
      {"resolve_duplicate_neurons",
       {{"keepNeuronIds", kIntList}, {"deleteNeuronIds", kIntList}},
       &resolve_duplicate_neurons},
      {"save_database_as", {}, &save_database_as},
      {"select_database_file", {}, &select_database_file},
      {"update_neuron_metadata", {{"neuronId", kI64}, {"metadata", kObject}}, &update_neuron_metadata},

      // Metadata field definitions.
      {"create_metadata_field",
       {{"fieldName", kText},
        {"displayName", kText},
        {"fieldType", kText},
        {"isEnabled", kBool},
        {"isRequired", kBool},
        {"displayOrder", kI32},
        {"options", kTextList, opt},
        {"defaultValue", kText, opt},
        {"description", kText, opt}},
       &create_metadata_field},
      {"delete_metadata_field", {{"id", kI32}}, &delete_metadata_field},
      {"get_metadata_fields", {}, &get_metadata_fields},
      {"toggle_metadata_field", {{"id", kI32}, {"enable", kBool}}, &toggle_metadata_field},
      {"update_metadata_field",
       {{"id", kI32},
        {"displayName", kText},
        {"fieldType", kText},
        {"isEnabled", kBool},
        {"isRequired", kBool},
        {"displayOrder", kI32},
        {"options", kTextList, opt},
        {"defaultValue", kText, opt},
        {"description", kText, opt}},
       &update_metadata_field},

      // Analysis of one neuron.
      {"analyse_subtree",
       {{"swcPath", kText}, {"vertexId", kText}, {"compartment", kText, opt}},
       &analyse_subtree},
      {"compare_neurons", {{"swcPath1", kText}, {"swcPath2", kText}}, &compare_neurons},
      {"compute_evolving_quadric",
       {{"swcPath", kText},
        {"compartment", kText, opt},
        {"reverse", kBool, opt},
        {"quadricMode", kText, opt}},
       &compute_evolving_quadric},
      {"compute_lmeasure_metrics", {{"swcPath", kText}, {"compartment", kText, opt}}, &compute_lmeasure_metrics},
      {"compute_path_decomposition",
       {{"swcPath", kText},
        {"criterion", kText, opt},
        {"compartment", kText, opt},
        {"wLength", kNumber, opt},
        {"wStraightness", kNumber, opt},
        {"wCentrality", kNumber, opt},
        {"wRadius", kNumber, opt}},
       &compute_path_decomposition},
      {"compute_sholl_analysis",
       {{"swcPath", kText},
        {"stepSize", kNumber, opt},
        {"maxRadius", kNumber, opt},
        {"compartment", kText, opt}},
       &compute_sholl_analysis},
      {"compute_tortuosity", {{"swcPath", kText}, {"compartment", kText, opt}}, &compute_tortuosity},
      {"detect_file_format", {{"filePath", kText}}, &detect_file_format},
      {"export_to_csv", {{"swcPath", kText}, {"outputPath", kText}}, &export_to_csv},
      {"extract_morphology_features", {{"swcPath", kText}, {"compartment", kText, opt}}, &extract_morphology_features},
      {"get_colored_vertices", {{"swcPath", kText}, {"metric", kText}}, &get_colored_vertices},
      {"load_asc_structure", {{"ascPath", kText}}, &load_asc_structure},
      {"validate_morphology",
       {{"swcPath", kText}, {"strict", kBool}, {"compartment", kText, opt}},
       &validate_morphology},

      // Import and file access.
      {"add_import_batch",
       {{"directoryPath", kText},
        {"recursive", kBool, opt},
        {"defaultMetadata", kRecord, opt, "ExtractedMetadata", &check_extracted_metadata}},
       &add_import_batch},
      {"add_multiple_import_batches",
       {{"directories", kTextList}, {"recursive", kBool, opt}},
       &add_multiple_import_batches},
      {"analyse_swc_file", {{"filePath", kText}}, &analyse_swc_file},
      {"cancel_operation", {}, &cancel_operation, kAtOnce},
      {"clear_import_batches", {}, &clear_import_batches},
      {"get_import_batches", {}, &get_import_batches},
      {"get_loaded_files", {}, &get_loaded_files},
      {"import_files",
       {{"request", kRecord, false, "ImportFilesRequest", &check_import_files_request},
        {"databasePath", kText, opt}},
       &import_files},
      {"list_swc_files", {{"directoryPath", kText}, {"includeSubdirectories", kBool, opt}}, &list_swc_files},
      {"load_directory", {{"directoryPath", kText}, {"recursive", kBool, opt}}, &load_directory},
      {"load_preset_file", {}, &load_preset_file},
      {"preview_metadata",
       {{"patterns", kRecordList, false, "MetadataPattern", &check_metadata_pattern}},
       &preview_metadata},
      {"remove_import_batch", {{"batchId", kText}}, &remove_import_batch},
      {"save_preset_file", {{"content", kText}, {"defaultName", kText, opt}}, &save_preset_file},
      {"select_csv_file", {}, &select_csv_file},
      {"select_directory", {}, &select_directory},
      {"select_multiple_directories", {}, &select_multiple_directories},
      {"select_swc_file", {}, &select_swc_file},
      {"select_swc_files", {}, &select_swc_files},
      {"unload_directory", {}, &unload_directory},
      {"update_batch_metadata",
       {{"batchId", kText}, {"metadata", kRecord, false, "ExtractedMetadata", &check_extracted_metadata}},
       &update_batch_metadata},

      // Plots.
      {"generate_dendrogram", {{"swcPath", kText}, {"compartment", kText, opt}}, &generate_dendrogram},
      {"generate_plot", {{"config", kRecord, false, "PlotConfig", &check_plot_config}}, &generate_plot},
      {"get_directory_hexplot",
       {{"directory", kText},
        {"metric", kText, opt},
        {"quadricType", kText, opt},
        {"recursive", kBool, opt},
        {"showIntersection", kBool, opt},
        {"quadricMode", kText, opt}},
       &get_directory_hexplot},
      {"get_hex_boxplot_from_db",
       {{"metric", kText, opt},
        {"quadricType", kText, opt},
        {"filterSpecies", kTextList, opt},
        {"filterBrainRegion", kTextList, opt},
        {"filterCellType", kTextList, opt},
        {"compartments", kTextList, opt},
        {"compartmentMode", kText, opt}},
       &get_hex_boxplot_from_db},
      {"get_hexplot_curves_from_db",
       {{"metric", kText, opt},
        {"compartment", kText, opt},
        {"compartments", kTextList, opt},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt},
        {"filterSpecies", kTextList, opt},
        {"filterBrainRegion", kTextList, opt},
        {"filterCellType", kTextList, opt},
        {"quadricMode", kText, opt}},
       &get_hexplot_curves_from_db},
      {"get_hexplot_from_db",
       {{"metric", kText, opt},
        {"quadricType", kText, opt},
        {"showIntersection", kBool, opt},
        {"compartment", kText, opt},
        {"compartments", kTextList, opt},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt},
        {"filterSpecies", kTextList, opt},
        {"filterBrainRegion", kTextList, opt},
        {"filterCellType", kTextList, opt},
        {"quadricMode", kText, opt}},
       &get_hexplot_from_db},
      {"get_interactive_hexplot", {{"config", kRecord, false, "PlotConfig", &check_plot_config}}, &get_interactive_hexplot},
      {"get_path_curves_from_db",
       {{"criterion", kText},
        {"metric", kText, opt},
        {"compartment", kText, opt},
        {"compartments", kTextList, opt},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt},
        {"filterSpecies", kTextList, opt},
        {"filterBrainRegion", kTextList, opt},
        {"filterCellType", kTextList, opt},
        {"wLength", kNumber, opt},
        {"wStraightness", kNumber, opt},
        {"wCentrality", kNumber, opt},
        {"wRadius", kNumber, opt},
        {"quadricMode", kText, opt}},
       &get_path_curves_from_db},
      {"load_csv_info", {{"csvPath", kText}}, &load_csv_info},

      // Population comparison.
      {"compare_ellipsoids_db",
       {{"structureId1", kI64}, {"structureId2", kI64}, {"metric", kText, opt}, {"quadricType", kText, opt}},
       &compare_ellipsoids_db},
      {"compare_populations_db",
       {{"population1Ids", kIntList},
        {"population1Name", kText},
        {"population2Ids", kIntList},
        {"population2Name", kText},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt}},
       &compare_populations_db},
      {"compute_ellipsoid_dissimilarity_db",
       {{"structureIds", kIntList}, {"metric", kText, opt}, {"quadricType", kText, opt}},
       &compute_ellipsoid_dissimilarity_db},
      {"compute_population_dissimilarity",
       {{"neuronIds", kIntList},
        {"metric", kText, opt},
        {"featureSelection", kText, opt},
        {"normalize", kBool, opt},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt}},
       &compute_population_dissimilarity},
      {"get_population_summary",
       {{"neuronIds", kIntList},
        {"name", kText},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt}},
       &get_population_summary},
      {"perform_population_hca",
       {{"neuronIds", kIntList},
        {"linkageMethod", kText, opt},
        {"metric", kText, opt},
        {"featureSelection", kText, opt},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt}},
       &perform_population_hca},
      {"perform_population_mds",
       {{"neuronIds", kIntList},
        {"nDimensions", kU64, opt},
        {"metric", kText, opt},
        {"featureSelection", kText, opt},
        {"useSmacof", kBool, opt},
        {"compartmentMode", kText, opt},
        {"compartmentTypes", kTextList, opt}},
       &perform_population_mds},
  };
}

}  // namespace

// Returns the one shared table; callers get a const reference, so no row or parameter list can be
// changed after it is built.
const std::vector<CommandSpec>& command_table() {
  // A function-local static is built on the first call, and C++ guarantees that initialization
  // runs once even if several threads call at the same time; later calls reuse the same vector
  // without building the rows again.
  static const std::vector<CommandSpec> table = build_table();
  // The reference stays valid until the program exits, so callers may keep pointers to a
  // CommandSpec or its params.
  return table;
}

}  // namespace selvane::desktop
