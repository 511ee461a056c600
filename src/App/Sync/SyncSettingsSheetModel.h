#pragma once
// The plain logic of the Sync Settings sheet: its sixteen rows, the sections it starts
// with, the three quick choices, which rows and buttons are enabled, what "Sync" stores,
// and the explanation text. The RAW settings can be copied only from a RAW photo, so
// without one that row is off and never part of a choice.

#include <string>
#include <vector>

#include "Engine/Sync/RecipeSyncSections.h"

namespace vesk::syncsheet {

struct Row {
    std::string label;
    RecipeSyncSections section;
};

// The sixteen rows, in display order, with their localised labels.
std::vector<Row> rows();

// The last used sections, without the RAW settings unless the source is RAW.
RecipeSyncSections startingSections(RecipeSyncSections last, bool sourceIsRaw);
// "All", "None" and "Look only".
RecipeSyncSections allSections(bool sourceIsRaw);
RecipeSyncSections noSections();
RecipeSyncSections lookOnlySections(bool sourceIsRaw);

// A row is ticked when every bit of its section is chosen.
bool isTicked(RecipeSyncSections chosen, RecipeSyncSections row);
RecipeSyncSections toggled(RecipeSyncSections chosen, RecipeSyncSections row, bool on);
// Only the RAW settings row depends on the source.
bool isRowEnabled(RecipeSyncSections row, bool sourceIsRaw);
bool isSyncEnabled(RecipeSyncSections chosen, long long targetCount);
// What "Sync" stores and syncs.
RecipeSyncSections sectionsToSync(RecipeSyncSections chosen, bool sourceIsRaw);

// The explanation under the title, singular or plural by the number of targets.
std::string explanation(long long targetCount);

} // namespace vesk::syncsheet
