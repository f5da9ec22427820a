// The handle object behind the exported functions: the parsed configuration, the memory handle, the
// frame pipeline and the four-state lifecycle.
#ifndef ZELO_3ROVODUVO_APP_H
#define ZELO_3ROVODUVO_APP_H

#include <cstdint>
#include <memory>

#include "relighting/relight_config.h"
#include "zelo_ph4x_relight.h"

class RelightingFlow;

// The text of the library's version record.
constexpr const char kPh4xRelightVersionText[] = "libzelo_ph4x_relight.so V1.5.1701";

class Ph4xRelightApp {
public:
    enum Ph4xRelightAppState { CREATED = 0, INITED = 1, DEINITED = 2, DESTROYED = 3 };

    Ph4xRelightApp();
    // Destroys a flow still attached, whatever the state.
    ~Ph4xRelightApp();
    Ph4xRelightApp(const Ph4xRelightApp&) = delete;
    Ph4xRelightApp& operator=(const Ph4xRelightApp&) = delete;

    int create(const Ph4xRelightCreateParam& param);
    int init(const Ph4xRelightInitParam& param);
    int process(Ph4xRelightProcessParam& param);
    int deinit();
    int destroy();
    int setParam(int32_t paramId, void* value);

    // Name of the configured mode ("" for a value outside 0 to 6).
    const char* relightingModeName() const;
    static const char* relightingModeName(uint32_t mode);

    Ph4xRelightAppState state() const { return mState; }
    const RelightConfig& config() const { return mConfig; }
    RelightingFlow* flow() const { return mAlgoFlow.get(); }

private:
    RelightConfig mConfig;
    void* memoryPool = nullptr;
    std::unique_ptr<RelightingFlow> mAlgoFlow;
    Ph4xRelightAppState mState = DESTROYED;
};

#endif
