// NOT BUILT YET
#include "zelo_ph4x_relight.h"

extern "C" {
Ph4xRelightHandle zeloPH4XRelightCreate(const Ph4xRelightCreateParam*) { return nullptr; }
int32_t zeloPH4XRelightInit(Ph4xRelightHandle, const Ph4xRelightInitParam*) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightProcess(Ph4xRelightHandle, Ph4xRelightProcessParam*) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightUninit(Ph4xRelightHandle) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightDestroy(Ph4xRelightHandle) { return 0; }
int32_t zeloPH4XRelightSetParam(Ph4xRelightHandle, int32_t, void*) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightGetParam(Ph4xRelightHandle, int32_t, void*) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightSetDebugLevel(Ph4xRelightHandle, int32_t) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightAbort(Ph4xRelightHandle) { return YDKResultUnsupported; }
int32_t zeloPH4XRelightGetLastError(Ph4xRelightHandle) { return 0; }
const Ph4xRelightVersion* zeloPH4XRelightGetVersion(void) { return nullptr; }
}
