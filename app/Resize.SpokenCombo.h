#pragma once
// A drop-down list whose entries are drawn with separators ("Normal  ·  2048
// px") but read aloud without them ("Normal, 2048 px"). On Linux Qt names a
// combo box by its current text, which screen readers then spell out, middle
// dot and all.
class QComboBox;

namespace pm {

// From now on the box's accessible name and value, and each entry's, are the
// spoken forms of its texts (SpokenText). Call after the box exists; entries
// added later are covered too.
void SpeakWithoutSeparators(QComboBox* box);

} // namespace pm
