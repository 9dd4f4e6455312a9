#pragma once

#include "plugin/processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace tessivo::testing
{

/** Sets a parameter by ID in its raw units, the way a host automates it. */
inline void setRaw (TessivoAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.getParameters().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

} // namespace tessivo::testing
