/*
 * Hands out one table of the linked VXR functions, built on the first call and shared afterwards.
 */
#include "card_library.h"
#include "loaded_library.h"

namespace recording {

const CardLibrary &linked_card_library() {
    static const CardLibrary linked{
        VXR_OpenDevice, VXR_Configure, VXR_Start, VXR_Stop, VXR_DataIn, VXR_CloseDevice, library_identity().simulated};
    return linked;
}

} // namespace recording
