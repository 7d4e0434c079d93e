// The web-view helper: one process per WebView of the program or plug-in.
// It runs GTK and WebKitGTK, puts the view into a GtkPlug that the host embeds
// with XEmbed, and talks to the host over the socket it inherits (the framed
// protocol of WebViewWire.h). It ends when the host closes the socket, and
// when WebKit's page process dies (the host then sees the view as lost).
//
// Usage: plom-webview-helper --socket-fd <fd>

#include "webui/webview/WebViewWire.h"
#include "webui/webview/helper/HelperScripts.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

// GTK and WebKit keep process-lifetime allocations; a sanitizer build of the
// helper reports only real faults, not those.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace wire = plom::webview::wire;
namespace scripts = plom::webview::helper;

namespace
{
struct Helper
{
    int fd = -1;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    std::string allowedOrigin;
    std::map<std::string, WebKitUserScript*> bindingScripts;
    GdkEvent* lastButtonPress = nullptr;
    std::string dragUri;
    std::string lastAllowedUrl;
    bool stoppedLoadPending = false;
};

Helper helper;

void logError (const std::string& text)
{
    std::fprintf (stderr, "plom-webview-helper: %s\n", text.c_str());
}

void quit (int status)
{
    // WebKit's own child processes end with their connection to us.
    std::_Exit (status);
}

//==============================================================================
void sendFrame (wire::MessageType type, std::uint64_t id, std::vector<std::string> fields)
{
    const auto bytes = wire::encode ({ type, id, std::move (fields) });
    std::size_t written = 0;

    while (written < bytes.size())
    {
        const auto n = ::send (helper.fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);

        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            if (errno == EAGAIN)
                g_usleep (1000);
            continue;
        }

        if (n <= 0)
            quit (0); // the host has gone

        written += (std::size_t) n;
    }
}

bool isIdentifier (const std::string& name)
{
    if (name.empty() || std::isdigit ((unsigned char) name[0]))
        return false;

    for (auto c : name)
        if (! (std::isalnum ((unsigned char) c) || c == '_' || c == '$'))
            return false;

    return true;
}

/** scheme://host[:port] in lower case; "file://" for local files; empty when unreadable. */
std::string originOf (const std::string& url)
{
    GUri* uri = g_uri_parse (url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return {};

    std::string origin = g_uri_get_scheme (uri);
    origin += "://";

    if (auto* host = g_uri_get_host (uri))
        origin += host;

    if (g_uri_get_port (uri) > 0)
        origin += ":" + std::to_string (g_uri_get_port (uri));

    g_uri_unref (uri);

    for (auto& c : origin)
        c = (char) std::tolower ((unsigned char) c);

    return origin;
}

bool isAllowed (const char* url)
{
    return helper.allowedOrigin.empty() || (url != nullptr && originOf (url) == helper.allowedOrigin);
}

//==============================================================================
void onRelayMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);
    const std::string message (text);
    g_free (text);

    // Calls from a document of another origin are not the page's: ignore them.
    const auto split = message.find ('\n');
    if (split == std::string::npos || ! isAllowed (message.substr (0, split).c_str()))
        return;

    sendFrame (wire::MessageType::bindingCall, 0, { message.substr (split + 1) });
}

void onEvaluated (GObject* source, GAsyncResult* result, gpointer userData)
{
    const auto id = (std::uint64_t) GPOINTER_TO_SIZE (userData);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    if (value == nullptr)
    {
        sendFrame (wire::MessageType::evaluateResult, id,
                   { error != nullptr && error->message != nullptr ? error->message : "The script failed", "" });
        g_clear_error (&error);
        return;
    }

    std::string json;

    if (! jsc_value_is_undefined (value))
    {
        if (gchar* text = jsc_value_to_json (value, 0))
        {
            json = text;
            g_free (text);
        }

        // A value JSON cannot express (a function, a cycle) reads as undefined.
        if (auto* context = jsc_value_get_context (value))
            jsc_context_clear_exception (context);
    }

    g_object_unref (value);
    sendFrame (wire::MessageType::evaluateResult, id, { "", json });
}

void evaluate (const std::string& script, std::uint64_t id)
{
    webkit_web_view_evaluate_javascript (helper.view, script.c_str(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                         id != 0 ? onEvaluated : nullptr, GSIZE_TO_POINTER ((gsize) id));
}

WebKitUserScript* addDocumentStartScript (const std::string& source)
{
    auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.contentManager, script);
    return script;
}

//==============================================================================
gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    const bool userClicked = webkit_navigation_action_is_user_gesture (action);

    // No second windows. A link the user follows out of the allowed origin
    // goes to the host (which may hand it to the browser); scripted new
    // windows are dropped.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (userClicked && webkit_navigation_action_get_navigation_type (action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && ! isAllowed (uri)))
    {
        if (userClicked)
            sendFrame (wire::MessageType::navigationBlocked, 0, { uri != nullptr ? uri : "" });

        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    // Other navigations are checked when they commit: WebKit does not tell
    // here whether the top frame or a frame inside the page navigates.
    return FALSE;
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    const char* uri = webkit_web_view_get_uri (view);
    const std::string url = uri != nullptr ? uri : "";

    if (event == WEBKIT_LOAD_STARTED)
        helper.stoppedLoadPending = false;

    if (event == WEBKIT_LOAD_COMMITTED && ! isAllowed (uri))
    {
        // The top frame left the allowed origin (a script, a redirect): stop
        // and go back to the last allowed document. Calls to the bindings
        // from the foreign document were already refused.
        sendFrame (wire::MessageType::navigationBlocked, 0, { url });
        helper.stoppedLoadPending = true; // its own "finished" follows; not a page of ours
        webkit_web_view_stop_loading (view);

        if (! helper.lastAllowedUrl.empty())
            webkit_web_view_load_uri (view, helper.lastAllowedUrl.c_str());

        return;
    }

    if (event == WEBKIT_LOAD_FINISHED && std::exchange (helper.stoppedLoadPending, false))
        return;

    if (event == WEBKIT_LOAD_FINISHED && isAllowed (uri))
    {
        helper.lastAllowedUrl = url;
        sendFrame (wire::MessageType::loadFinished, 0, { url });
    }
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    logError ("the page process ended; the view is lost");
    quit (2);
}

gboolean onButtonPress (GtkWidget*, GdkEvent* event, gpointer)
{
    // Remembered so that a file drag the page asks for can start from this press.
    if (helper.lastButtonPress != nullptr)
        gdk_event_free (helper.lastButtonPress);

    helper.lastButtonPress = gdk_event_copy (event);
    return FALSE;
}

gboolean onButtonRelease (GtkWidget*, GdkEvent*, gpointer)
{
    // Once the button is up, no drag may start from that press: a drag asked
    // for later (after an asynchronous render) would run with no button held.
    if (helper.lastButtonPress != nullptr)
        gdk_event_free (helper.lastButtonPress);

    helper.lastButtonPress = nullptr;
    return FALSE;
}

void onDragDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    const auto list = helper.dragUri + "\r\n";
    gtk_selection_data_set (data, gdk_atom_intern_static_string ("text/uri-list"), 8,
                            (const guchar*) list.data(), (gint) list.size());
}

void beginFileDrag (const std::string& path)
{
    if (helper.lastButtonPress == nullptr)
    {
        logError ("no button is held in the view: the drag of " + path + " is not started");
        return;
    }

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri (path.c_str(), nullptr, &error);

    if (uri == nullptr)
    {
        logError (std::string ("cannot drag ") + path + ": " + (error != nullptr ? error->message : "bad path"));
        g_clear_error (&error);
        return;
    }

    helper.dragUri = uri;
    g_free (uri);

    // Copy only: a drop target must never move a library file away.
    GtkTargetList* targets = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add (targets, gdk_atom_intern_static_string ("text/uri-list"), 0, 0);
    gtk_drag_begin_with_coordinates (helper.plug, targets, GDK_ACTION_COPY, 1, helper.lastButtonPress, -1, -1);
    gtk_target_list_unref (targets);
}

//==============================================================================
void handleFrame (wire::Frame&& frame)
{
    auto& field = frame.fields.front();

    switch (frame.type)
    {
        case wire::MessageType::addInitScript:
            webkit_user_script_unref (addDocumentStartScript (field));
            break;

        case wire::MessageType::bind:
        {
            if (! isIdentifier (field) || helper.bindingScripts.count (field) != 0)
                break;

            const auto source = scripts::bindingScript ("'" + field + "'");
            helper.bindingScripts[field] = addDocumentStartScript (source);
            evaluate (source, 0); // also in the document already shown
            break;
        }

        case wire::MessageType::unbind:
        {
            auto found = helper.bindingScripts.find (field);
            if (found == helper.bindingScripts.end())
                break;

            webkit_user_content_manager_remove_script (helper.contentManager, found->second);
            webkit_user_script_unref (found->second);
            helper.bindingScripts.erase (found);
            evaluate (scripts::unbindScript ("'" + field + "'"), 0);
            break;
        }

        case wire::MessageType::navigate:
            webkit_web_view_load_uri (helper.view, field.c_str());
            break;

        case wire::MessageType::evaluate:
            evaluate (field, frame.id);
            break;

        case wire::MessageType::beginFileDrag:
            beginFileDrag (field);
            break;

        default:
            logError ("unexpected message type " + std::to_string ((int) frame.type) + " dropped");
            break;
    }
}

wire::FrameReader& reader()
{
    static wire::FrameReader instance (handleFrame, [] (const std::string& reason) {
        logError (reason);
    });
    return instance;
}

gboolean onSocketReadable (gint fd, GIOCondition, gpointer)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
        {
            reader().feed (buffer, (std::size_t) n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && errno == EAGAIN)
            return G_SOURCE_CONTINUE;

        quit (0); // the host closed its end
    }
}

/** Blocks until the host's start message arrives. */
bool readStartFrame (wire::Frame& start)
{
    bool done = false;
    wire::FrameReader startReader ([&] (wire::Frame&& f) {
        start = std::move (f);
        done = true;
    },
                                   [] (const std::string& reason) {
        logError (reason);
    });

    // Byte by byte, so nothing after the start message is taken from the stream.
    while (! done)
    {
        char c;
        const auto n = ::recv (helper.fd, &c, 1, 0);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        startReader.feed (&c, 1);
    }

    return start.type == wire::MessageType::start;
}

void createView (const std::string& userAgent)
{
    helper.contentManager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world (helper.contentManager, scripts::relayChannel,
                                                                          scripts::relayWorld);
    g_signal_connect (helper.contentManager, (std::string ("script-message-received::") + scripts::relayChannel).c_str(),
                      G_CALLBACK (onRelayMessage), nullptr);

    auto* relay = webkit_user_script_new_for_world (scripts::relayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, scripts::relayWorld,
                                                    nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.contentManager, relay);
    webkit_user_script_unref (relay);

    helper.view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_user_content_manager (helper.contentManager));

    if (! userAgent.empty())
        webkit_settings_set_user_agent (webkit_web_view_get_settings (helper.view), userAgent.c_str());

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    g_signal_connect (helper.view, "button-press-event", G_CALLBACK (onButtonPress), nullptr);
    g_signal_connect (helper.view, "button-release-event", G_CALLBACK (onButtonRelease), nullptr);

    helper.plug = gtk_plug_new (0);
    g_signal_connect (helper.plug, "drag-data-get", G_CALLBACK (onDragDataGet), nullptr);

    // GTK deletes a plug whose embedder lets go of it. Ours outlives any one
    // embedding: the standalone program shows the same page in its next window.
    g_signal_connect (helper.plug, "delete-event", G_CALLBACK (gtk_true), nullptr);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    gtk_widget_show_all (helper.plug);
}
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--socket-fd") == 0)
            helper.fd = std::atoi (argv[i + 1]);

    if (helper.fd < 0)
    {
        logError ("usage: plom-webview-helper --socket-fd <fd>");
        return 1;
    }

    std::signal (SIGPIPE, SIG_IGN);

    // WebKit's own child processes must not hold our socket open: the host
    // learns of our end only when the last copy of it closes.
    fcntl (helper.fd, F_SETFD, FD_CLOEXEC);

    // Measured on our Linux machines: WebKit's DMA-BUF renderer and
    // compositing mode add nothing for this view and fail on some X servers.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

    wire::Frame start;
    if (! readStartFrame (start))
        return 0;

    // Keep the C locale: numbers printed into scripts must use a decimal point.
    gtk_disable_setlocale();

    if (! gtk_init_check (&argc, &argv))
    {
        sendFrame (wire::MessageType::startFailed, 0, { "GTK cannot open the display" });
        return 1;
    }

    if (! start.fields[1].empty())
    {
        helper.allowedOrigin = originOf (start.fields[1]);

        if (helper.allowedOrigin.empty())
            helper.allowedOrigin = "-"; // unreadable: nothing is allowed, rather than everything
    }
    createView (start.fields[0]);

    g_unix_fd_add (helper.fd, G_IO_IN, onSocketReadable, nullptr);
    sendFrame (wire::MessageType::ready, 0, { std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (helper.plug))) });

    gtk_main();
    return 0;
}
