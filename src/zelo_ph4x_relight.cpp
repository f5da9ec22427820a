// The library's exported functions: argument checks, trace scopes and the hand-over to the handle.
#include "zelo_ph4x_relight.h"

#include <exception>
#include <new>

#include "3rovoduvo_app.h"
#include "framework/time_tree_scope.h"
#include "log/xlog.h"
#include "utils/qmr_debug.h"
#include "utils/qmr_log.h"

#define PH4X_MODULE "PH4XRELIGHT"

namespace {

// Has static storage, so the pointer handed out by zeloPH4XRelightGetVersion stays valid while the
// library is loaded and must not be freed. The build text holds the time this source was compiled,
// not that of the rest of the library.
const Ph4xRelightVersion kVersion = {1, 5, 1701, kPh4xRelightVersionText, "Compiled on " __DATE__ " at " __TIME__};

// The cast is unchecked: only a handle that zeloPH4XRelightCreate returned and that has not been
// destroyed may come in. Null stays null, which is why the callers test the handle first.
Ph4xRelightApp* toApp(Ph4xRelightHandle handle) { return static_cast<Ph4xRelightApp*>(handle); }

// No exception may leave an exported function: a failed allocation becomes 5, anything else (a pool
// that is shutting down) 6. The whole call runs inside, its trace scope included.
template <class F>
int32_t guarded(const char* function, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler has to stay ahead of the
        // next one; otherwise a failed allocation would be reported as 6 instead of 5.
        XLOGE("%s: out of memory", function);
        return YDKResultNoResource;
    } catch (const std::exception& e) {
        XLOGE("%s: %s", function, e.what());
        return YDKResultInvalidState;
    } catch (...) {
        XLOGE("%s: unknown exception", function);
        return YDKResultInvalidState;
    }
}

}  // namespace

extern "C" {

Ph4xRelightHandle zeloPH4XRelightCreate(const Ph4xRelightCreateParam* param) {
    // Declared outside the lambda so that the pointer is still known after an exception and the
    // object can be freed below.
    Ph4xRelightApp* app = nullptr;
    int32_t ret = guarded("zeloPH4XRelightCreate", [&]() -> int32_t {
        TimeTreeScope scope("zeloPH4XRelightCreate");
        QMR_CHECK_RET(PH4X_MODULE,
                      param != NULL && param->effectConfPath != NULL && param->modelConfPath != NULL,
                      YDKResultInvalidParam);
        qmr::Debug::setLogLevel("vendor.zelo.3rovoduvo.log_level", param->logLevel);
        xlog::setLevel(param->logLevel);
        // Takes the level back from qmr::Debug instead of copying param->logLevel, so it must
        // follow setLogLevel. The level is a global, not a part of the handle: the latest create
        // call sets it for all handles.
        g_qmr_log_level = qmr::Debug::getLogLevel();
        XLOGI("logLevel = %d", g_qmr_log_level.load());
        XLOGI("version  = %s", kVersion.version);
        app = new Ph4xRelightApp();
        int32_t r = app->create(*param);
        if (r != YDKResultSuccess) {
            XLOGE("algo->create failed! ret %d", r);
            delete app;
            // Cleared because the failure path after guarded deletes app again; on a null pointer
            // that delete does nothing.
            app = nullptr;
        }
        return r;
    });
    if (ret != YDKResultSuccess) {
        delete app;  // only left set when an exception cut the create short
        return nullptr;
    }
    return app;
}

int32_t zeloPH4XRelightInit(Ph4xRelightHandle handle, const Ph4xRelightInitParam* param) {
    return guarded("zeloPH4XRelightInit", [&]() -> int32_t {
        TimeTreeScope scope("zeloPH4XRelightInit");
        QMR_CHECK_RET(PH4X_MODULE, handle != NULL && param != NULL, YDKResultInvalidParam);
        // Set before init is called, so that the dump path is already in place while the handle
        // initialises.
        qmr::Debug::setDumpPath("vendor.zelo.3rovoduvo.dump_enable", param->dumpPath);
        return toApp(handle)->init(*param);
    });
}

int32_t zeloPH4XRelightProcess(Ph4xRelightHandle handle, Ph4xRelightProcessParam* param) {
    return guarded("zeloPH4XRelightProcess", [&]() -> int32_t {
        TimeTreeScope scope("zeloPH4XRelightProcess");
        QMR_CHECK_RET(PH4X_MODULE, handle != NULL && param != NULL, YDKResultInvalidParam);
        return toApp(handle)->process(*param);
    });
}

int32_t zeloPH4XRelightUninit(Ph4xRelightHandle handle) {
    return guarded("zeloPH4XRelightUninit", [&]() -> int32_t {
        TimeTreeScope scope("zeloPH4XRelightUninit");
        QMR_CHECK_RET(PH4X_MODULE, handle != NULL, YDKResultInvalidParam);
        return toApp(handle)->deinit();
    });
}

int32_t zeloPH4XRelightDestroy(Ph4xRelightHandle handle) {
    Ph4xRelightApp* app = toApp(handle);
    // Tells the code after guarded whether the body got as far as the delete. An exception from
    // the trace scope or from app->destroy() leaves it false.
    bool freed = false;
    int32_t ret = guarded("zeloPH4XRelightDestroy", [&]() -> int32_t {
        TimeTreeScope scope("zeloPH4XRelightDestroy");
        QMR_CHECK_RET(PH4X_MODULE, handle != NULL, YDKResultInvalidParam);
        (void)app->destroy();
        // The handle is freed in every state; a flow still attached is torn down with it.
        freed = true;
        // The flag is set before this delete, so an exception coming out of it cannot lead to a
        // second delete of the same object below.
        delete app;
        return YDKResultSuccess;
    });
    if (app != nullptr && !freed) delete app;  // an exception cut the orderly path short
    // For a real handle the result is success even if destroy() failed or threw, since the object
    // is gone either way and the caller has nothing to retry. Only a null handle gets the code of
    // the guarded body.
    return app == nullptr ? ret : YDKResultSuccess;
}

int32_t zeloPH4XRelightSetParam(Ph4xRelightHandle handle, int32_t paramId, void* value) {
    // The check needs no handle state and stands outside guarded; unlike the calls from create to
    // destroy, this one opens no trace scope.
    QMR_CHECK_RET(PH4X_MODULE, handle != NULL && value != NULL, YDKResultInvalidParam);
    return guarded("zeloPH4XRelightSetParam", [&]() -> int32_t { return toApp(handle)->setParam(paramId, value); });
}

int32_t zeloPH4XRelightGetParam(Ph4xRelightHandle handle, int32_t paramId, void* value) {
    (void)paramId;
    QMR_CHECK_RET(PH4X_MODULE, handle != NULL && value != NULL, YDKResultInvalidParam);
    return YDKResultSuccess;
}

int32_t zeloPH4XRelightSetDebugLevel(Ph4xRelightHandle handle, int32_t level) {
    (void)level;
    QMR_CHECK_RET(PH4X_MODULE, handle != NULL, YDKResultInvalidParam);
    return YDKResultSuccess;
}

int32_t zeloPH4XRelightAbort(Ph4xRelightHandle handle) {
    QMR_CHECK_RET(PH4X_MODULE, handle != NULL, YDKResultInvalidParam);
    // A valid handle gets this code too: nothing is interrupted, and a running process call goes
    // on to its end.
    return YDKResultUnsupported;
}

int32_t zeloPH4XRelightGetLastError(Ph4xRelightHandle handle) {
    // Written out instead of using QMR_CHECK_RET because a null handle is only logged here and
    // does not change the returned value.
    if (handle == NULL) QMR_LOGE(PH4X_MODULE, "check cond '%s' failed!", "handle != NULL");
    return YDKResultSuccess;
}

const Ph4xRelightVersion* zeloPH4XRelightGetVersion(void) { return &kVersion; }

}  // extern "C"
