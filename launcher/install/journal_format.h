#pragma once
// The lines of the update journal "update-journal.txt", shared by the apply that writes it and
// the rollback that reads it back.
//
//   "QMJOURNAL 1"   header, always the first line
//   "R <root>"      the install folder the journal was written in (once, second line)
//   "B <path>"      the installed file (or link) at the path is about to go into the backup
//   "D <path>"      the folder at the path, emptied by the update, is about to be removed
//   "C <path>"      a folder is about to be created at the path for new files
//   "N <path>"      the staged new file is about to be placed at the path
//
// Paths are manifest paths with '/', relative to the install folder (and, for 'B', to the backup
// folder). Lines end with a line feed; a reader drops one carriage return before it and skips
// lines it does not know, so a journal that holds only 'B' and 'N' steps, as older launchers
// wrote them, reads the same as ever.

#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view kJournalHeader = "QMJOURNAL 1";

enum class JournalStepKind : char {
    MoveAside = 'B',
    RemoveFolder = 'D',
    CreateFolder = 'C',
    Place = 'N',
};

struct JournalStep {
    JournalStepKind kind = JournalStepKind::Place;
    std::string path;
};

struct JournalContent {
    std::string recordedRoot;  // the last 'R' line; empty without one
    std::vector<JournalStep> steps;
};

enum class JournalParse {
    Read,
    // Cut short inside its header line: it was never flushed, and since no file is touched
    // before the flush, there is nothing to undo.
    TornHeader,
    Unreadable,  // the first line is not the header
};

JournalParse parseJournal(const std::string& text, JournalContent& out);

// "<kind> <path>" without the line end.
std::string journalLine(char kind, const std::string& value);

}  // namespace qm
