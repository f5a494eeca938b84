/*
 * Parses the update journal into its recorded root and its steps in written order, and builds
 * single journal lines. A torn header is told apart from unreadable text before any line is split.
 */
#include "launcher/install/journal_format.h"

namespace qm {

namespace {

bool isStepKind(char kind) {
    switch (static_cast<JournalStepKind>(kind)) {
        case JournalStepKind::MoveAside:
        case JournalStepKind::RemoveFolder:
        case JournalStepKind::CreateFolder:
        case JournalStepKind::Place:
            return true;
    }
    return false;
}

bool isTornHeader(const std::string& text) {
    const std::string fullHeader = std::string(kJournalHeader) + "\n";
    // Empty text, or "QMJOURNAL" alone, is a strict prefix of the header plus its line feed, so
    // both count as torn rather than unreadable.
    return text.size() < fullHeader.size() && fullHeader.compare(0, text.size(), text) == 0;
}

}  // namespace

JournalParse parseJournal(const std::string& text, JournalContent& out) {
    out = JournalContent{};
    if (isTornHeader(text)) {
        return JournalParse::TornHeader;
    }
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            // Only the first line is compared with the header; a journal that never reaches a line
            // feed is read as that one line.
            if (line != kJournalHeader) {
                return JournalParse::Unreadable;
            }
            first = false;
            continue;
        }
        // Skips lines such as "N " with no path, or lines whose second character is not a space.
        if (line.size() < 3 || line[1] != ' ') {
            continue;
        }
        if (isStepKind(line[0])) {
            out.steps.push_back(
                {static_cast<JournalStepKind>(line[0]), std::string(line.substr(2))});
        } else if (line[0] == 'R') {
            // A later 'R' line overwrites an earlier one.
            out.recordedRoot = std::string(line.substr(2));
        }
    }
    return JournalParse::Read;
}

std::string journalLine(char kind, const std::string& value) {
    std::string line;
    line.reserve(value.size() + 2);
    line += kind;
    line += ' ';
    line += value;
    return line;
}

}  // namespace qm
