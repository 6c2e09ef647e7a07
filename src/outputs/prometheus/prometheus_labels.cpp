// The labels of the --prometheus file's series: target="..." and the checked --labels items.
#include "outputs/prometheus/prometheus_labels.h"

#include "outputs/prometheus/prometheus_text.h"

void appendCommonLabels(TextBuffer& out, const char* programName, std::size_t programNameSize,
                        const char* list, std::size_t listSize) {
    // As target comes first even with an empty list, every later item can simply put its comma in
    // front.
    appendText(out, "target=\"");
    appendLabelValue(out, programName, programNameSize);
    appendChar(out, '"');
    std::size_t position = 0;
    while (position < listSize) {
        const LabelItem item = nextItem(list, listSize, position);
        appendChar(out, ',');
        // The name goes out as it stands, relying on the earlier check; only values are escaped.
        // An item env with value prod adds ,env="prod".
        appendText(out, item.name.text, item.name.size);
        appendText(out, "=\"");
        appendLabelValue(out, item.value.text, item.value.size);
        appendChar(out, '"');
    }
}
