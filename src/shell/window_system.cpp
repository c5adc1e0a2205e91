#include "shell/window_system.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace selvane::shell {

std::expected<void*, std::string> load_window_module() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's own folder: " + ec.message());
  const std::string path = (program.parent_path() / kWindowModuleFile).string();
  // Never closed: GTK and WebKit keep threads and types registered for the life of the process.
  // Bound lazily, as a program linked against them would be: most of WebKit's and GTK's functions
  // are never called by one start, so resolving them all up front only delays the window.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected(std::string("cannot load the window module: ") + ::dlerror());
  return module;
}

std::expected<std::unique_ptr<WindowSystem>, std::string> load_window_system() {
  auto module = load_window_module();
  if (!module) return std::unexpected(module.error());
  auto make = reinterpret_cast<MakeWindowSystemFn>(::dlsym(*module, kMakeWindowSystemSymbol));
  if (make == nullptr) return std::unexpected(std::string("the window module has no entry point"));
  return std::unique_ptr<WindowSystem>(make());
}

}  // namespace selvane::shell
