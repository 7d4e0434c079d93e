// A small GTK window that accepts one file drop, as a file manager or a DAW
// does, and prints what it received:
//   ready
//   over                            (a drag first came over it)
//   uri <the text/uri-list as received, line breaks as \n>
//   offered <copy|move|link ...>   (the actions the drag source allows)
//   chosen <copy|move|link>         (the action of the drop)
// Usage: plom-drop-target <x> <y> <width> <height>

#include "support/TestWaits.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string actionNames (GdkDragAction actions)
{
    std::string names;
    const auto add = [&] (GdkDragAction a, const char* name) {
        if ((actions & a) != 0)
            names += (names.empty() ? "" : " ") + std::string (name);
    };
    add (GDK_ACTION_COPY, "copy");
    add (GDK_ACTION_MOVE, "move");
    add (GDK_ACTION_LINK, "link");
    add (GDK_ACTION_ASK, "ask");
    return names.empty() ? "none" : names;
}

gboolean quitSoon (gpointer)
{
    gtk_main_quit();
    return FALSE;
}

void onDataReceived (GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer)
{
    const auto* bytes = gtk_selection_data_get_data (data);
    const auto length = gtk_selection_data_get_length (data);
    std::string text (bytes != nullptr && length > 0 ? reinterpret_cast<const char*> (bytes) : "", (size_t) (length > 0 ? length : 0));

    std::string escaped;
    for (auto c : text)
        escaped += c == '\n' ? std::string ("\\n") : c == '\r' ? std::string ("\\r")
                                                               : std::string (1, c);

    std::printf ("uri %s\n", escaped.c_str());
    std::printf ("offered %s\n", actionNames (gdk_drag_context_get_actions (context)).c_str());
    std::printf ("chosen %s\n", actionNames (gdk_drag_context_get_selected_action (context)).c_str());
    std::fflush (stdout);

    gtk_drag_finish (context, length > 0, FALSE, time);
    g_timeout_add (200, quitSoon, nullptr);
}

gboolean onDragMotion (GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer)
{
    static bool reported = false;
    if (! reported)
    {
        std::printf ("over\n");
        std::fflush (stdout);
        reported = true;
    }
    return FALSE; // the default handling answers the source
}

gboolean onMapped (GtkWidget*, GdkEvent*, gpointer)
{
    std::printf ("ready\n");
    std::fflush (stdout);
    return FALSE;
}
} // namespace

int main (int argc, char** argv)
{
    gtk_init (&argc, &argv);

    if (argc != 5)
    {
        std::fprintf (stderr, "usage: plom-drop-target <x> <y> <width> <height>\n");
        return 2;
    }

    auto* window = gtk_window_new (GTK_WINDOW_POPUP); // no window manager needed to place it
    gtk_window_move (GTK_WINDOW (window), std::atoi (argv[1]), std::atoi (argv[2]));
    gtk_window_set_default_size (GTK_WINDOW (window), std::atoi (argv[3]), std::atoi (argv[4]));

    GtkTargetEntry uriList { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, &uriList, 1,
                       (GdkDragAction) (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));

    g_signal_connect (window, "drag-data-received", G_CALLBACK (onDataReceived), nullptr);
    g_signal_connect (window, "drag-motion", G_CALLBACK (onDragMotion), nullptr);
    g_signal_connect (window, "map-event", G_CALLBACK (onMapped), nullptr);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), nullptr);

    gtk_widget_show_all (window);
    g_timeout_add (2 * plom::test::eventWaitMs, quitSoon, nullptr); // never outlives its test
    gtk_main();
    return 0;
}
