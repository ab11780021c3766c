// PlanCommand.cpp: `defringe plan`, one split of a large list into the part
// lists of a job array, and the reading of one part by its task.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Commands.h"
#include "cli/FileIdentity.h"
#include "cli/FileList.h"
#include "cli/Shard.h"
#include "platform/SafeFile.h"

namespace fr::cli {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kUsage = 2;

// What the split keys on, as plan.json says it.
constexpr const char* kKey = "the path that the output mirrors below -d, without its extension";
constexpr const char* kWeight = "the file's size in bytes (at least 1)";

// The list's names in one buffer, each ending at its offset: a list of ten
// million names costs its own bytes and 8 more a name, not a string each.
struct Names {
  std::string text;
  std::vector<std::size_t> ends;  // names[i] = text[ends[i-1], ends[i])
  std::string Name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return text.substr(begin, ends[i] - begin);
  }
};

// The names of `in`, split as ReadFileList splits them (empty names
// skipped, a carriage return before a line break dropped).
void readNames(std::istream& in, bool nul, Names* names) {
  const char end = nul ? '\0' : '\n';
  std::string name;
  while (std::getline(in, name, end)) {
    if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
    if (name.empty()) continue;
    names->text += name;
    names->ends.push_back(names->text.size());
  }
}

// One file written whole under its name (platform/SafeFile.h), or an error.
bool writeWhole(const fs::path& path, bool replace, const std::string& text, std::string* error) {
  platform::SafeFile out;
  if (!out.Open(path.string(), replace, error)) return false;
  if (std::fwrite(text.data(), 1, text.size(), out.Stream()) != text.size()) {
    *error = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return out.Commit(error);
}

std::string count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string PlanPartName(unsigned index) { return "part-" + std::to_string(index); }

int PlanCommand(const PlanOptions& options, Console& console) {
  Names names;
  if (options.list == "-") {
    readNames(std::cin, options.nul, &names);
  } else {
    std::ifstream in(options.list, std::ios::binary);
    if (!in) {
      console.Error(options.list + ": " + std::strerror(errno));
      return kUsage;
    }
    readNames(in, options.nul, &names);
    if (in.bad()) {
      console.Error(options.list + ": read error");
      return kUsage;
    }
  }
  if (names.ends.empty()) {
    console.Error(options.list + ": the list names no files");
    return kUsage;
  }
  if (names.ends.size() > UINT32_MAX) {
    console.Error(options.list + ": more than 4294967295 names; split the list first");
    return kUsage;
  }

  // The plan's folder: an existing plan is replaced only when asked, and
  // its manifest goes first, so that a plan half replaced is never taken
  // for a whole one.
  const fs::path folder = options.folder;
  const fs::path manifest = folder / kPlanManifest;
  std::error_code ec;
  if (fs::exists(manifest, ec) && !options.overwrite) {
    console.Error(manifest.string() + ": exists; use --overwrite to replace the plan");
    return 1;
  }
  fs::create_directories(folder, ec);
  if (ec) {
    console.Error(folder.string() + ": cannot create the folder: " + ec.message());
    return 1;
  }
  if (options.overwrite && (fs::remove(manifest, ec), ec)) {
    console.Error(manifest.string() + ": cannot remove the old plan: " + ec.message());
    return 1;
  }

  // Each name is looked at once, for its size; the parts are those that
  // --shard K/N makes of the same list (BatchPlan.cpp keys alike).
  std::vector<HashedItem> items(names.ends.size());
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string name = names.Name(i);
    fs::path relative;
    std::string unused;
    const std::string key = MirroredPath(name, &relative, &unused) ? ShardKey(relative) : name;
    items[i] = {ShardHash(key), IdentityOf(name).size};
    bytes += items[i].weight;
  }
  const std::vector<unsigned> parts = ShardParts(items, options.parts);

  // The names of each part in the list's order: positions sorted by part.
  std::vector<std::uint64_t> partFiles(options.parts, 0);
  std::vector<std::uint64_t> partBytes(options.parts, 0);
  std::vector<std::size_t> first(options.parts + 1, 0);
  for (const unsigned part : parts) ++first[part];
  for (unsigned k = 1; k <= options.parts; ++k) first[k] += first[k - 1];
  std::vector<std::uint32_t> order(parts.size());
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      order[next[parts[i] - 1]++] = static_cast<std::uint32_t>(i);
    }
  }
  const char end = options.nul ? '\0' : '\n';
  for (unsigned k = 1; k <= options.parts; ++k) {
    std::string text;
    for (std::size_t at = first[k - 1]; at < first[k]; ++at) {
      const std::string name = names.Name(order[at]);
      text += name;
      text += end;
      ++partFiles[k - 1];
      partBytes[k - 1] += items[order[at]].weight;
    }
    std::string error;
    const fs::path path = folder / PlanPartName(k);
    if (!writeWhole(path, options.overwrite, text, &error)) {
      console.Error(path.string() + ": " + error);
      return 1;
    }
  }
  // Parts of an earlier plan with more of them would only mislead.
  for (unsigned k = options.parts + 1; options.overwrite; ++k) {
    if (!fs::remove(folder / PlanPartName(k), ec)) break;
  }

  const json plan = {
      {"parts", options.parts}, {"files", names.ends.size()}, {"bytes", bytes},
      {"nul", options.nul},     {"list", options.list},       {"key", kKey},
      {"weight", kWeight},      {"partFiles", partFiles},     {"partBytes", partBytes}};
  std::string error;
  if (!writeWhole(manifest, false, plan.dump(2) + "\n", &error)) {
    console.Error(manifest.string() + ": " + error);
    return 1;
  }
  std::uint64_t largest = 0;
  for (const std::uint64_t files : partFiles) largest = std::max(largest, files);
  const std::string said = count(names.ends.size(), "file", "files") + ", " +
                           count(bytes, "byte", "bytes") + ", in " +
                           count(options.parts, "part", "parts") + " of at most " +
                           count(largest, "file", "files") + ": " + folder.string() + "\n";
  std::fputs(said.c_str(), stdout);
  return 0;
}

bool ReadPlanPart(const std::string& folder, ShardSpec spec, std::vector<std::string>* names,
                  std::string* error) {
  const fs::path manifest = fs::path(folder) / kPlanManifest;
  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    *error = folder + ": a folder, but no plan (" + kPlanManifest +
             " is missing; defringe plan writes it last)";
    return false;
  }
  const json plan = json::parse(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>(), nullptr, false);
  if (!plan.is_object() || !plan.contains("parts") || !plan["parts"].is_number_unsigned() ||
      !plan.contains("nul") || !plan["nul"].is_boolean()) {
    *error = manifest.string() + ": not a plan that defringe wrote";
    return false;
  }
  const auto parts = plan.at("parts").get<std::uint64_t>();
  if (parts != spec.count) {
    *error = folder + ": a plan of " + std::to_string(parts) + " parts, not of " +
             std::to_string(spec.count) + " (--shard " + std::to_string(spec.index) + "/" +
             std::to_string(spec.count) + ")";
    return false;
  }
  const std::string part = (fs::path(folder) / PlanPartName(spec.index)).string();
  return ReadFileList(part, plan.at("nul").get<bool>(), names, error);
}

}  // namespace fr::cli
