/*
 * Shows the message boxes and file choosers the page asks for. dialog_op picks between them; each
 * is built from the call's arguments, shown, and left to the main loop, so the function returns
 * without waiting for the user. The Reply waits in a small heap context bound to the dialog's
 * "response" signal, whose handler calls it and ends the dialog.
 */
#include <cctype>
#include <filesystem>

#include "host/gobject_ptr.hpp"
#include "host/identity.hpp"
#include "host/plugins/args.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {
namespace fs = std::filesystem;
namespace {

void message_box(GtkWidget* window, const std::string& op, const json& args, Reply done) {
    const std::string kind = text_arg(args, "kind");
    // An explicit kind wins over the operation: a confirm with kind "error" gets the error type,
    // and it becomes a question only when kind is neither "warning" nor "error".
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : op == "confirm" ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
    const bool confirm = op == "confirm";
    // The message goes in through "%s", so percent signs in it are shown as they stand.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            text_arg(args, "message").c_str());
    const std::string title = text_arg(args, "title");
    gtk_window_set_title(GTK_WINDOW(box), title.empty() ? kProductName.data() : title.c_str());
    struct Ctx {
        Reply done;
        bool confirm;
    };
    // The box is destroyed with its answer, and the context with the box's signal.
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* ctx = static_cast<Ctx*>(data);
            // Only OK reads as yes; Cancel and closing the box read as no.
            ctx->done(ctx->confirm ? json(response == GTK_RESPONSE_OK) : json(nullptr));
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new Ctx{std::move(done), confirm}, +[](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); },
        GConnectFlags(0));
    gtk_widget_show(box);
}

void add_filters(GtkFileChooser* fc, const json& args) {
    const auto f = args.is_object() ? args.find("filters") : args.end();
    if (f == args.end() || !f->is_array()) return;
    for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        GtkFileFilter* ff = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(ff, text_arg(filter, "name").c_str());
        if (const auto ex = filter.find("extensions"); ex != filter.end() && ex->is_array())
            for (const auto& e : *ex)
                if (e.is_string()) gtk_file_filter_add_pattern(ff, extension_pattern(e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(fc, ff);
    }
}

void file_chooser(GtkWidget* window, const std::string& op, const json& args, Reply done) {
    const bool save = op == "save";
    // A save ignores both "directory" and "multiple".
    const bool directory = !save && bool_arg(args, "directory");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = text_arg(args, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                                GTK_WINDOW(window), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    const bool multiple = !save && bool_arg(args, "multiple");
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (const std::string def = text_arg(args, "defaultPath"); !def.empty()) {
        std::error_code ec;
        // With ec, a path that cannot be examined reads as no directory instead of throwing.
        if (fs::is_directory(def, ec)) {
            gtk_file_chooser_set_current_folder(fc, def.c_str());
        } else if (save) {
            // A save path such as "/tmp/a.txt" is split into the folder "/tmp" and the proposed
            // name "a.txt"; a bare "a.txt" has no parent and leaves the folder alone.
            const fs::path p(def);
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(fc, def.c_str());
        }
    }
    add_filters(fc, args);
    struct Ctx {
        Reply done;
        bool multiple;
    };
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         // The handler takes ownership of the context, so it must run only once
                         // for a chooser. Declared first, the context is freed last, after the
                         // chooser's reference is dropped.
                         std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
                         const GObjectPtr<GtkNativeDialog> owned(d);  // the chooser ends with its answer
                         json out = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             const GTextList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)));
                             json list = json::array();
                             for (GSList* l = files.get(); l; l = l->next) list.push_back(static_cast<char*>(l->data));
                             // With multiple, the answer is an array even for a single file;
                             // otherwise it is the bare path. A cancelled chooser answers null in
                             // both cases.
                             if (ctx->multiple) out = std::move(list);
                             else if (!list.empty()) out = list[0];
                         }
                         ctx->done(std::move(out));
                     }),
                     (new Ctx{std::move(done), multiple}));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// Filter patterns match with case, so each letter becomes a pair: "txt" gives "*.[tT][xX][tT]" and
// "7z" gives "*.7[zZ]". The extension must come without its dot, since one is put in front here.
// "*" alone matches names without a dot too.
std::string extension_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // The unsigned char keeps bytes above 127 within the range isalpha, tolower and toupper
    // accept.
    for (unsigned char c : extension)
        pattern += std::isalpha(c) ? std::string("[") + char(std::tolower(c)) + char(std::toupper(c)) + "]"
                                   : std::string(1, char(c));
    return pattern;
}

// An operation other than "message" and "confirm" reaches file_chooser, which treats all but
// "save" as opening. check_permission admits "open" and "save" besides the two message boxes.
void dialog_op(GtkWidget* window, const std::string& op, const json& args, Reply done) {
    if (op == "message" || op == "confirm") return message_box(window, op, args, std::move(done));
    file_chooser(window, op, args, std::move(done));
}

}  // namespace morvalen::host
