/*
 * Runs the relighting pipeline through a strict lifecycle: create, init, any number of process and
 * setParam calls, deinit, destroy, after which create may start a new cycle. Each call first
 * compares mState with the one state it accepts, then hands the work to the RelightingFlow held in
 * mAlgoFlow. The lifecycle calls move mState forward only after the flow has succeeded, so a call
 * refused for its state changes nothing. process and setParam leave the state at INITED.
 */
#include "3rovoduvo_app.h"

#include "framework/time_tree_scope.h"
#include "log/xlog.h"
#include "relighting/3rovoduvo_algo_flow.h"
#include "utils/qmr_debug.h"
#include "utils/qmr_log.h"
#include "utils/qmr_time.h"
#include "utils/qmr_utils.h"

#define PH4X_MODULE "PH4XRELIGHT"

Ph4xRelightApp::Ph4xRelightApp() = default;

// Defaulted here and not in the header, because unique_ptr needs the complete RelightingFlow type
// to delete it and the header only forward-declares that class.
Ph4xRelightApp::~Ph4xRelightApp() = default;

const char* Ph4xRelightApp::relightingModeName(uint32_t mode) {
    switch (mode) {
        case DehazeAndAdaptiveRelighting: return "DehazeAndAdaptiveRelighting";
        case DehazeAndRembrandtRelighting: return "DehazeAndRembrandtRelighting";
        case DehazeAndButterflyRelighting: return "DehazeAndButterflyRelighting";
        case DehazeRelighting: return "DehazeRelighting";
        case AdaptiveRelighting: return "AdaptiveRelighting";
        case RembrandtRelighting: return "RembrandtRelighting";
        case ButterflyRelighting: return "ButterflyRelighting";
        default: return "";
    }
}

const char* Ph4xRelightApp::relightingModeName() const { return relightingModeName(mConfig.mode); }

int Ph4xRelightApp::create(const Ph4xRelightCreateParam& param) {
    qmr::ScopeTrace trace("create");
    TimeTreeScope scope("Ph4xRelightApp::create");
    QMR_CHECK_RET(PH4X_MODULE, mState == DESTROYED, YDKResultInvalidState);

    scope.step("parseEffect&ModelConfig");
    // Starts from default values so that nothing parsed in an earlier create and destroy cycle
    // carries over into this one.
    mConfig = RelightConfig();
    int retParseEffectConfig = parseEffectConfig(param.effectConfPath, mConfig);
    XCHECK_SUCCESS(retParseEffectConfig);
    int retParseModelsConfig = parseModelsConfig(param.modelConfPath, mConfig);
    XCHECK_SUCCESS(retParseModelsConfig);

    scope.step("algosCreate");
    // Set after both parsers have written to mConfig, so the caller's mode wins, and before the
    // flow is constructed from mConfig, so the flow sees it.
    mConfig.mode = param.mode;
    memoryPool = param.memoryPool;
    XCHECK_RET(mAlgoFlow == nullptr, YDKResultInvalidState);
    mAlgoFlow.reset(new RelightingFlow(mConfig));
    int retAlgoFlowCreate = mAlgoFlow->create(param);
    XCHECK_SUCCESS(retAlgoFlowCreate);

    XLOGD("memoryPool: %p", memoryPool);
    XLOGD("RelightingMode: %s(%d)", relightingModeName(), static_cast<int>(mConfig.mode));
    mState = CREATED;
    return YDKResultSuccess;
}

int Ph4xRelightApp::init(const Ph4xRelightInitParam& param) {
    qmr::ScopeTrace trace("init");
    TimeTreeScope scope("Ph4xRelightApp::init");
    QMR_CHECK_RET(PH4X_MODULE, mState == CREATED, YDKResultInvalidState);
    XCHECK_RET(mAlgoFlow != nullptr, YDKResultInvalidState);
    int retAlgoFlowInit = mAlgoFlow->init(param);
    XCHECK_SUCCESS(retAlgoFlowInit);
    mState = INITED;
    return YDKResultSuccess;
}

int Ph4xRelightApp::process(Ph4xRelightProcessParam& param) {
    qmr::ScopeTrace trace("process");
    TimeTreeScope scope("Ph4xRelightApp::process");
    QMR_CHECK_RET(PH4X_MODULE, mState == INITED, YDKResultInvalidState);
    XCHECK_RET(mAlgoFlow != nullptr, YDKResultInvalidState);
    int retAlgoFlowProcess = mAlgoFlow->process(param);
    XCHECK_SUCCESS(retAlgoFlowProcess);
    (void)qmr::Debug::dumpImage("dstImg", param.dstImg.image, false);
    return YDKResultSuccess;
}

int Ph4xRelightApp::deinit() {
    qmr::ScopeTrace trace("deinit");
    const int64_t start = qmr::TimeCounter::getUTime();
    QMR_CHECK_RET(PH4X_MODULE, mState == INITED, YDKResultInvalidState);
    XCHECK_RET(mAlgoFlow != nullptr, YDKResultInvalidState);
    int retAlgoFlowDeinit = mAlgoFlow->deinit();
    XCHECK_SUCCESS(retAlgoFlowDeinit);
    mState = DEINITED;
    // The division turns microseconds into milliseconds: a difference of 2500 prints as 2.500. The
    // clock starts before the state check, and only a successful run reaches this line.
    QMR_LOGD(PH4X_MODULE, "deinit total timecost %6.3f ms",
             static_cast<double>(qmr::TimeCounter::getUTime() - start) / 1000.0);
    return YDKResultSuccess;
}

int Ph4xRelightApp::destroy() {
    qmr::ScopeTrace trace("destroy");
    const int64_t start = qmr::TimeCounter::getUTime();
    QMR_CHECK_RET(PH4X_MODULE, mState == DEINITED, YDKResultInvalidState);
    XCHECK_RET(mAlgoFlow != nullptr, YDKResultInvalidState);
    int retAlgoFlowDestroy = mAlgoFlow->destroy();
    XCHECK_SUCCESS(retAlgoFlowDestroy);
    // Frees the flow before the state returns to DESTROYED, since create requires both that state
    // and an empty mAlgoFlow.
    mAlgoFlow.reset();
    mState = DESTROYED;
    QMR_LOGD(PH4X_MODULE, "destroy total timecost %6.3f ms",
             static_cast<double>(qmr::TimeCounter::getUTime() - start) / 1000.0);
    return YDKResultSuccess;
}

// Accepted only between init and deinit. The id and the untyped value go to the flow as they are,
// so the caller must pass the type that the flow expects for that id.
int Ph4xRelightApp::setParam(int32_t paramId, void* value) {
    QMR_CHECK_RET(PH4X_MODULE, mState == INITED, YDKResultInvalidState);
    XCHECK_RET(mAlgoFlow != nullptr, YDKResultInvalidState);
    int retAlgoFlowSetParam = mAlgoFlow->setParam(paramId, value);
    XCHECK_SUCCESS(retAlgoFlowSetParam);
    return YDKResultSuccess;
}
