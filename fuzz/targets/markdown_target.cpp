#include "fuzz/targets/fuzz_targets.h"

#include "render/markdown_renderer.h"
#include "render/message_block_builder.h"
#include "render/message_text_preparation.h"

namespace kestrune::Fuzz {

// A message's Markdown as the render cache renders it: cut for display, rendered, assembled.
void markdown(QByteArrayView input)
{
    const QString text = truncatedForDisplay(QString::fromUtf8(input));
    (void)MessageBlockBuilder::assemble(renderMarkdown(text), std::nullopt);
}

} // namespace kestrune::Fuzz
