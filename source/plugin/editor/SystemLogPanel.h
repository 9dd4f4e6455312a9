#pragma once

#include "plugin/editor/GlassPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tessivo
{

/** The report texts, newest first, capped at 4000 characters. */
class SystemLogPanel : public GlassPanel
{
public:
    SystemLogPanel();
    void resized() override;
    /** Puts the report on top of the log unless it is the one logged last. */
    void logReport (const juce::String& report);

private:
    juce::TextEditor logBox;
    juce::String logText { "System log ready.\n" };
    std::optional<juce::String> lastLogged;
};

} // namespace tessivo
