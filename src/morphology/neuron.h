#pragma once
// A reconstruction file seen as a cell: its soma, axon, basal and apical compartments as separate
// trees, each starting at the point where it attaches to the rest of the cell. Compartment trees
// carry no radii.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"

namespace selvane::morphology {

// Fails only with the error of parse_swc_file; parents missing from the file make compartment roots.
Result<Neuron> neuron_from_swc_file(const std::filesystem::path& path);

// The same on samples already read from `path` (in file order); `path` gives the name and source.
Neuron neuron_from_samples(const std::vector<SwcSample>& samples, const std::filesystem::path& path);

// The tree of one compartment: `group` its samples in file order, `all` every sample of the file,
// node quadrics taken about `centre`. Never fails.
Dendrite build_compartment(const std::vector<SwcSample>& group, const std::vector<SwcSample>& all,
                           const Vec3& centre);

// The four compartments in their fixed order (soma, axon, basal, apical) with their two name forms:
// short ("Soma", "Axon", "Basal", "Apical") and display ("Soma", "Axon", "Basal Dendrite",
// "Apical Dendrite").
struct Compartment {
  std::optional<Dendrite> Neuron::*member;
  const char* short_name;
  const char* display_name;
};
const std::array<Compartment, 4>& compartments();

// The compartment a name asks for, in any ASCII case: soma, axon, basal, dendrite(s), basal
// dendrite(s), apical, apical dendrite(s). nullptr for any other name.
const Compartment* compartment_by_name(std::string_view name);

// "Unknown compartment type: '{}'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite".
std::string unknown_compartment_text(std::string_view requested);

// Without a compartment, the whole-file tree; with one (named as for compartment_by_name), a copy
// of that compartment. Error
// texts: "Failed to load SWC file: {}", "Failed to load neuron: {}", "Unknown compartment type: '{}'.
// Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite", "Compartment '{}' not found in neuron".
std::expected<Dendrite, std::string> load_compartment_from_file(
    const std::filesystem::path& path, const std::optional<std::string>& compartment);

// The file stem used as a neuron's name ("unknown" when there is none).
std::string neuron_name_from_path(const std::filesystem::path& path);

}  // namespace selvane::morphology
