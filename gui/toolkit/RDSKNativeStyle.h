#pragma once

class wxWindow;

// The toolkit's text entries are drawn by GTK, whose theme gives an entry a
// frame, a focus ring, a background picture and a fade between its own
// colours and the ones the field sets (seen as a grey box with faint text
// while a new field fades in). This takes all of that away from one native
// entry, so it shows only the colours wxWidgets gave it: the page colour and
// the field's text colour, from the first frame on. Main thread only; does
// nothing for a window that is not a GTK entry.
void RDSKFlattenNativeEntry(wxWindow* entry);
