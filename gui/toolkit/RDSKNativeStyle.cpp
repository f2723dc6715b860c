#include "gui/toolkit/RDSKNativeStyle.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {

// Above the theme, below nothing wxWidgets sets: its own colour rules on the
// widget keep working.
constexpr char kFlatEntryCss[] =
    "entry, entry:focus, entry:backdrop, entry:disabled {"
    " transition: none; animation: none;"
    " background-image: none; box-shadow: none;"
    " border-style: none; border-width: 0; outline-style: none; }";

// One provider for the process, created on first use and kept: every entry
// shares it.
GtkStyleProvider* FlatEntryProvider() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* created = gtk_css_provider_new();
        gtk_css_provider_load_from_data(created, kFlatEntryCss, -1, nullptr);
        return created;
    }();
    return GTK_STYLE_PROVIDER(provider);
}

}  // namespace

void RDSKFlattenNativeEntry(wxWindow* entry) {
    if (entry == nullptr) return;
    GtkWidget* widget = entry->GetHandle();
    if (widget == nullptr || !GTK_IS_ENTRY(widget)) return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), FlatEntryProvider(),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
