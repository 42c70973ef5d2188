#include "render/thread_fonts.h"

#include "base/serial_queue.h"

#include <QFont>

namespace kestrune {

void releaseThreadFonts()
{
    // What Qt does for a QThread that ends: it deletes the calling thread's font cache. Public, if undocumented.
    QFont::cleanup();
}

BackgroundWork::Owner textMeasuringOwnerOf(SerialQueue &queue)
{
    return BackgroundWork::ownerOf(queue, releaseThreadFonts);
}

} // namespace kestrune
