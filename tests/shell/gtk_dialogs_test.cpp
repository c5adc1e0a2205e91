#include "shell/window/gtk_dialogs.h"

#include <unistd.h>
#include <atomic>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

// A command waiting for a dialog when the window's loop has ended must be answered (cancelled),
// or its thread, and with it the end of the process, would hang.
TEST(GtkDialogs, ShutdownAnswersWaitingCommandsAndLaterCallsAtOnce) {
  GtkDialogs dialogs;
  // Nothing runs the GTK loop here, so both requests stay queued, never shown.
  auto file = std::async(std::launch::async, [&] {
    return dialogs.open_file("Select SWC file", {{"SWC", {"swc"}}});
  });
  auto folders = std::async(std::launch::async, [&] { return dialogs.pick_folders("Select directories"); });
  EXPECT_EQ(file.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  dialogs.shutdown();
  ASSERT_EQ(file.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(folders.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(file.get(), std::nullopt);
  EXPECT_EQ(folders.get(), std::nullopt);
  EXPECT_EQ(dialogs.save_file("Save", "a.png", {}), std::nullopt);
}

}  // namespace
}  // namespace selvane::shell

// With a display (scripts/e2e.sh runs this under xvfb-run): the chooser is shown by the GTK loop,
// not by the asking thread, and its answer reaches that thread.
namespace selvane::shell {
namespace {

// Runs `ask` on a command thread while the GTK loop runs here and `tick` plays the user every 100 ms
// (it sees `command_done` once the command has its answer); answers what `ask` answered.
template <class Ask>
auto ask_while_user_plays(Ask ask, std::atomic<bool>& command_done, GSourceFunc tick, gpointer probe) {
  decltype(ask()) answer;
  std::thread command([&] {
    answer = ask();
    command_done = true;
    g_idle_add(
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  g_timeout_add(100, tick, probe);
  gtk_main();
  command.join();
  return answer;
}

struct SaveProbe {
  std::string title;
  std::string default_name;
  std::string folder;
  bool answered = false;
  std::atomic<bool> command_done{false};
};

TEST(GtkDialogsOnDisplay, SaveChooserAnswersTheWaitingCommand) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkDialogs dialogs;
  SaveProbe probe;
  probe.folder = ::testing::TempDir();
  // Plays the user: finds the chooser among the windows, names a file and presses Save. A chooser
  // still loading its folder ignores the press, so the press repeats until the command has its answer.
  const std::optional<std::string> answer = ask_while_user_plays(
      [&] {
        return dialogs.save_file("Save image", "neuron.png", {{"PNG images", {"png"}}});
      },
      probe.command_done,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<SaveProbe*>(data);
        if (p->command_done) return G_SOURCE_REMOVE;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data)))
            continue;
          if (!p->answered) {
            p->title = gtk_window_get_title(GTK_WINDOW(it->data));
            gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(it->data));
            p->default_name = name ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(it->data), p->folder.c_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(it->data), "chosen.png");
            p->answered = true;
          }
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
          break;
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      &probe);
  dialogs.shutdown();
  EXPECT_TRUE(probe.answered);
  EXPECT_EQ(probe.title, "Save image");
  EXPECT_EQ(probe.default_name, "neuron.png");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::filesystem::path(*answer).filename(), "chosen.png");
}

}  // namespace
}  // namespace selvane::shell

// The chooser completes the chosen name before it asks whether to replace a file, so the question is
// about the file then written: a preset typed as "fig" is asked about as fig.json (not about the free
// name "fig"), and an image typed as "lab.db" is asked about as lab.db.png, never about lab.db.
namespace selvane::shell {
namespace {

struct ReplaceProbe {
  std::string folder;
  std::string typed;
  bool named = false;
  std::vector<std::string> questions;
  std::atomic<bool> command_done{false};
};

TEST(GtkDialogsOnDisplay, ExtensionIsAddedBeforeTheReplaceQuestion) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const struct {
    const char* typed;
    const char* extension;
    desktop::ExtensionRule rule;
    std::vector<std::string> existing;
    const char* written;
  } cases[] = {
      {"fig", "json", desktop::ExtensionRule::if_missing, {"fig.json"}, "fig.json"},
      {"lab.db", "png", desktop::ExtensionRule::unless_present, {"lab.db", "lab.db.png"}, "lab.db.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    GtkDialogs dialogs;
    ReplaceProbe probe;
    probe.folder =
        (std::filesystem::path(::testing::TempDir()) / ("selvane-replace-" + std::to_string(::getpid())))
            .string();
    probe.typed = c.typed;
    std::filesystem::create_directories(probe.folder);
    for (const auto& name : c.existing) std::ofstream(probe.folder + "/" + name) << "{}";
    // Plays the user: types the name in the chooser and saves, then answers each question with Replace.
    const desktop::SaveAnswer answer = ask_while_user_plays(
        [&] {
          return dialogs.save_file_with_extension("", std::string("default.") + c.extension,
                                                  {{"Files", {c.extension}}}, c.extension, c.rule);
        },
        probe.command_done,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<ReplaceProbe*>(data);
          if (p->command_done) return G_SOURCE_REMOVE;
          GList* windows = gtk_window_list_toplevels();
          GtkWidget* question = nullptr;
          GtkWidget* chooser = nullptr;
          for (GList* it = windows; it != nullptr; it = it->next) {
            if (!gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
            if (GTK_IS_MESSAGE_DIALOG(it->data)) question = GTK_WIDGET(it->data);
            if (GTK_IS_FILE_CHOOSER_DIALOG(it->data)) chooser = GTK_WIDGET(it->data);
          }
          if (question != nullptr) {
            gchar* text = nullptr;
            g_object_get(question, "text", &text, nullptr);
            p->questions.emplace_back(text != nullptr ? text : "");
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
          } else if (chooser != nullptr && p->questions.empty()) {
            if (!p->named) {
              gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p->folder.c_str());
              p->named = true;
            }
            // The name is typed again right before each press: the chooser completes a typed name
            // to the one file of its filter that it begins (fig to fig.json) once the folder is read,
            // and the name answered must be the one typed.
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), p->typed.c_str());
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        &probe);
    dialogs.shutdown();
    EXPECT_EQ(probe.questions,
              (std::vector<std::string>{std::string("A file named \u201c") + c.written +
                                        "\u201d already exists. Do you want to replace it?"}));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<std::string>(probe.folder + "/" + c.written));
    std::filesystem::remove_all(probe.folder);
  }
}

}  // namespace
}  // namespace selvane::shell

// The chooser opens on the starting folder it is asked for (the folder last used for its kind of
// file, or the user's home), not on the program's working folder.
namespace selvane::shell {
namespace {

struct FolderProbe {
  std::string shown;
  int looks = 0;
  std::atomic<bool> command_done{false};
};

// Plays the user: reads the folder the chooser shows, then cancels.
gboolean read_folder_and_cancel(gpointer data) {
  auto* p = static_cast<FolderProbe*>(data);
  if (p->command_done) return G_SOURCE_REMOVE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    // A chooser still setting itself up shows no folder yet; one on its recent files shows none at all,
    // so the looking ends after a while (30 s) with what is shown.
    gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(it->data));
    p->shown = shown != nullptr ? shown : "";
    g_free(shown);
    if (!p->shown.empty() || ++p->looks > 300) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

TEST(GtkDialogsOnDisplay, ChooserOpensOnItsStartingFolder) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string folder =
      (std::filesystem::path(::testing::TempDir()) / ("selvane-start-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(folder);
  // The folder as it is, and once deleted: then the chooser opens on the user's home (not on its
  // recent files, which show no folder).
  for (const bool deleted : {false, true}) {
    if (deleted) std::filesystem::remove_all(folder);
    GtkDialogs dialogs;
    FolderProbe probe;
    const std::optional<std::vector<std::string>> answer = ask_while_user_plays(
        [&] {
          return dialogs.ask(
              {FileDialogKind::save_file, "Save table", "table.csv", "", {{"CSV files", {"csv"}}}, folder});
        },
        probe.command_done, &read_folder_and_cancel, &probe);
    dialogs.shutdown();
    EXPECT_EQ(probe.shown, deleted ? std::string(g_get_home_dir()) : folder);
    EXPECT_EQ(answer, std::nullopt);
  }
}

}  // namespace
}  // namespace selvane::shell

// GTK notes an opened file in the user's recent files only after its answer, once it has learnt the
// file's type off the loop. The dialog process ends on its answer, so the answer must wait for the
// note, or the file never shows under Recent.
namespace selvane::shell {
namespace {

struct RecentProbe {
  std::string folder;
  std::string uri;
  bool activated = false;
  std::atomic<bool> command_done{false};
  std::optional<bool> noted_at_answer;
};

// The file list of the chooser in `dialog` (the one tree view it holds, internal children included).
GtkTreeView* file_list(GtkWidget* dialog) {
  std::vector<GtkWidget*> stack{dialog};
  while (!stack.empty()) {
    GtkWidget* widget = stack.back();
    stack.pop_back();
    if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
    if (GTK_IS_CONTAINER(widget)) {
      gtk_container_forall(
          GTK_CONTAINER(widget),
          +[](GtkWidget* child, gpointer data) {
            static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
          },
          &stack);
    }
  }
  return nullptr;
}

TEST(GtkDialogsOnDisplay, OpenedFileIsAmongTheRecentFilesWhenTheAnswerComes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  RecentProbe probe;
  probe.folder =
      (std::filesystem::path(::testing::TempDir()) / ("selvane-recent-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(probe.folder);
  // The recent files of this run only (read where GLib first looks, so before GTK starts).
  g_setenv("XDG_DATA_HOME", probe.folder.c_str(), TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string file = probe.folder + "/cell.swc";
  { std::ofstream(file) << "1 1 0 0 0 1 -1\n"; }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  probe.uri = uri;
  g_free(uri);
  GtkDialogs dialogs;
  std::optional<std::vector<std::string>> answer;
  std::thread command([&] {
    answer = dialogs.ask(
        {FileDialogKind::open_file, "Select SWC file", "", "", {{"SWC files", {"swc"}}}, probe.folder});
    // Looked at on the loop before anything else the loop has waiting.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<RecentProbe*>(data);
          GtkRecentInfo* info =
              gtk_recent_manager_lookup_item(gtk_recent_manager_get_default(), p->uri.c_str(), nullptr);
          p->noted_at_answer = info != nullptr;
          if (info != nullptr) gtk_recent_info_unref(info);
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &probe, nullptr);
    probe.command_done = true;
  });
  // Plays the user: once the list shows the file, activates its row (a double click), as the user
  // picks a file.
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<RecentProbe*>(data);
        if (p->activated) return G_SOURCE_REMOVE;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_mapped(GTK_WIDGET(it->data))) continue;
          GtkTreeView* list = file_list(GTK_WIDGET(it->data));
          GtkTreeModel* rows = list != nullptr ? gtk_tree_view_get_model(list) : nullptr;
          if (rows == nullptr || gtk_tree_model_iter_n_children(rows, nullptr) != 1) break;
          GtkTreePath* first = gtk_tree_path_new_first();
          gtk_tree_view_row_activated(list, first, gtk_tree_view_get_column(list, 0));
          gtk_tree_path_free(first);
          p->activated = true;
          // The loop stays away meanwhile, as a busy machine keeps it: GTK learns the file's type on
          // a thread of its own, and its result waits for the loop. An answer given before the note
          // reaches the command now; one given after it cannot, and the wait ends unanswered.
          for (const gint64 end = g_get_monotonic_time() + 250000;
               !p->command_done && g_get_monotonic_time() < end;)
            g_usleep(1000);
          break;
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      &probe);
  // A chooser that never lists the file ends the test, unanswered.
  const guint give_up = g_timeout_add_seconds(
      60,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  if (probe.noted_at_answer) g_source_remove(give_up);
  dialogs.shutdown();
  command.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->front(), file);
  EXPECT_EQ(probe.noted_at_answer, std::optional<bool>(true));
  std::filesystem::remove_all(probe.folder);
}

}  // namespace
}  // namespace selvane::shell
