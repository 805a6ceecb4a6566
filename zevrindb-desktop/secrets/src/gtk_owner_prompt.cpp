// The confirmation dialog. Everything GTK happens on the thread that runs the
// default main context; `ask` only posts there, so a caller on a worker thread
// waits without holding up the loop.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zevrindb/desktop/gtk_owner_prompt.hpp"

namespace zevrindb::desktop {

namespace {

struct Question {
  std::string reason;
  std::mutex mutex;
  OwnerPrompt::Reply reply;     // empty once answered or withdrawn
  GtkWidget* dialog = nullptr;  // main-loop thread only

  OwnerPrompt::Reply take_reply() {
    const std::lock_guard lock(mutex);
    return std::exchange(reply, nullptr);
  }
  bool open() {
    const std::lock_guard lock(mutex);
    return static_cast<bool>(reply);
  }
};

using QuestionRef = std::shared_ptr<Question>;

void post(QuestionRef question, gboolean (*step)(gpointer)) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, step, new QuestionRef(std::move(question)),
                             [](gpointer data) { delete static_cast<QuestionRef*>(data); });
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  const QuestionRef& question = *static_cast<QuestionRef*>(data);
  OwnerPrompt::Reply reply = question->take_reply();
  question->dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!reply) return;
  // Cancel, Escape and closing the window are all the owner saying no.
  reply(response == GTK_RESPONSE_ACCEPT ? OwnerPromptAnswer::allow()
                                        : OwnerPromptAnswer::fail(OwnerPromptAnswer::kUserCancel));
}

gboolean show_dialog(gpointer data) {
  const QuestionRef& question = *static_cast<QuestionRef*>(data);
  if (!question->open()) return G_SOURCE_REMOVE;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             question->reason.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "ZevrinDB needs the key of its secrets file from your keyring.");
  gtk_window_set_title(GTK_WINDOW(dialog), "ZevrinDB");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new QuestionRef(question),
      [](gpointer data, GClosure*) { delete static_cast<QuestionRef*>(data); }, GConnectFlags{});
  question->dialog = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
  return G_SOURCE_REMOVE;
}

gboolean close_dialog(gpointer data) {
  const QuestionRef& question = *static_cast<QuestionRef*>(data);
  if (GtkWidget* dialog = std::exchange(question->dialog, nullptr)) gtk_widget_destroy(dialog);
  return G_SOURCE_REMOVE;
}

class GtkOwnerPrompt final : public OwnerPrompt {
 public:
  Withdraw ask(std::string reason, Reply reply) override {
    auto question = std::make_shared<Question>();
    question->reason = std::move(reason);
    question->reply = std::move(reply);
    post(question, show_dialog);
    return [question] {
      question->take_reply();
      post(question, close_dialog);
    };
  }
};

}  // namespace

std::shared_ptr<OwnerPrompt> make_gtk_owner_prompt() { return std::make_shared<GtkOwnerPrompt>(); }

}  // namespace zevrindb::desktop
