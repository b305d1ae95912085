#pragma once

#include <QList>
#include <QString>

// Titles, names and words as tags hold them, in every script, with the symbols titles carry: each
// group of one script or kind, beside what it is.
struct WordGroup {
    const char* kind;
    QList<QString> words;
};
QList<WordGroup> wordsOfEveryScript();
