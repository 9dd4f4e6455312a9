// Corrects the TTL files JUCE 7.0.5 writes into an LV2 bundle, from the processor's own parameters. JUCE writes
// scale points as normalised values although the plug-in reads values in the parameter's own range, integer
// literals for float ranges, port properties on lv2:Parameter, no units, class or licence, relative IRIs for
// an empty vendor site and address, and a few terms the vocabularies do not allow where it puts them.
// Run after JUCE's generator: tessivo_lv2_ttl <bundle> <class> <licence> <homepage> <email>.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

namespace tessivo::lv2
{
namespace
{

// A float literal that reads back as the same float and is never an integer literal.
std::string floatLiteral (float value)
{
    char text[32] {};
    for (int precision = 6; precision <= 9; ++precision)
    {
        std::snprintf (text, sizeof (text), "%.*g", precision, static_cast<double> (value));
        if (std::strtof (text, nullptr) == value)
            break;
    }
    std::string result (text);
    if (result.find_first_of (".eEn") == std::string::npos)
        result += ".0";
    return result;
}

std::string escaped (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\"", "\\\"").toStdString();
}

struct PluginFacts
{
    juce::String pluginClass; // e.g. lv2:UtilityPlugin
    juce::String licence;     // a URI
    juce::String homepage;    // a URI
    juce::String email;       // empty: no foaf:mbox
};

std::string unitForLabel (const juce::String& label)
{
    static const std::map<juce::String, std::string> units = {
        { "dB", "units:db" }, { "%", "units:pc" }, { "ms", "units:ms" }, { "s", "units:s" },
        { "Hz", "units:hz" }, { "kHz", "units:khz" }, { "st", "units:semitone12TET" },
    };
    const auto it = units.find (label.trim());
    return it == units.end() ? std::string() : it->second;
}

std::string intLiteral (float value)
{
    return std::to_string (std::lround (value));
}

// Booleans are atom:Bool and menus atom:Int, so hosts (JUCE's among them) offer a toggle or a stepped choice
// without port properties, which the vocabulary allows only on ports. Everything else is atom:Float.
std::string describeParameter (const juce::RangedAudioParameter& param, const std::string& groupLine)
{
    const auto& range = param.getNormalisableRange();
    const auto isToggle = param.isBoolean();
    const auto isMenu = ! isToggle && param.isDiscrete() && param.getNumSteps() >= 2 && param.getNumSteps() < 1000;
    const auto literal = [isMenu] (float v) { return isMenu ? intLiteral (v) : floatLiteral (v); };

    std::ostringstream os;
    os << "plug:" << param.getParameterID() << "\n"
       << "\ta lv2:Parameter ;\n"
       << "\trdfs:label \"" << escaped (param.getName (1024)) << "\" ;\n"
       << groupLine
       << "\trdfs:range " << (isToggle ? "atom:Bool" : isMenu ? "atom:Int" : "atom:Float") << " ;\n"
       << "\tlv2:default " << literal (param.convertFrom0to1 (param.getDefaultValue())) << " ;\n"
       << "\tlv2:minimum " << literal (range.start) << " ;\n"
       << "\tlv2:maximum " << literal (range.end);

    if (const auto unit = unitForLabel (param.getLabel()); ! unit.empty())
        os << " ;\n\tunits:unit " << unit;

    // Each entry of a menu carries the value the plug-in reads as that entry, in the parameter's own range.
    if (isMenu)
    {
        const auto numSteps = param.getNumSteps();
        os << " ;\n\tlv2:scalePoint ";
        for (int i = 0; i < numSteps; ++i)
        {
            const auto normalised = static_cast<float> (i) / static_cast<float> (numSteps - 1);
            os << (i == 0 ? "" : " , ") << "[\n"
               << "\t\trdfs:label \"" << escaped (param.getText (normalised, 1024)) << "\" ;\n"
               << "\t\trdf:value " << literal (param.convertFrom0to1 (normalised)) << " ;\n"
               << "\t]";
        }
    }
    os << " .\n\n";
    return os.str();
}

juce::Result patchDspTtl (juce::String& ttl, juce::AudioProcessor& processor, const PluginFacts& facts)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        if (ranged->getLabel().isNotEmpty() && unitForLabel (ranged->getLabel()).empty())
            return juce::Result::fail ("no LV2 unit for the label \"" + ranged->getLabel() + "\" of " + ranged->getParameterID());
        const auto header = "plug:" + ranged->getParameterID() + "\n\ta lv2:Parameter ;\n";
        const auto start = ttl.indexOf (header);
        const auto end = start < 0 ? -1 : ttl.indexOf (start, " .\n\n");
        if (end < 0)
            return juce::Result::fail ("no description of parameter " + ranged->getParameterID() + " in dsp.ttl");

        const auto block = ttl.substring (start, end);
        const auto groupStart = block.indexOf ("\tpg:group ");
        const auto groupLine = groupStart < 0 ? juce::String()
                                              : block.substring (groupStart, block.indexOf (groupStart, "\n") + 1);
        ttl = ttl.replaceSection (start, end + 4 - start, describeParameter (*ranged, groupLine.toStdString()));
    }

    const auto pluginClass = juce::String ("\ta lv2:Plugin ;\n");
    const auto classAt = ttl.indexOf (pluginClass);
    if (classAt < 0)
        return juce::Result::fail ("no plug-in class in dsp.ttl");
    ttl = ttl.replaceSection (classAt, pluginClass.length(),
                              "\ta lv2:Plugin , " + facts.pluginClass + " , doap:Project ;\n"
                              "\tdoap:license <" + facts.licence + "> ;\n");

    // JUCE writes the vendor's site and address as relative IRIs, so empty ones name the TTL file itself.
    const auto replaceLine = [&ttl] (const juce::String& prefix, const juce::String& replacement)
    {
        const auto at = ttl.indexOf (prefix);
        if (at < 0)
            return false;
        ttl = ttl.replaceSection (at, ttl.indexOf (at, "\n") + 1 - at, replacement);
        return true;
    };
    if (! replaceLine ("\t\tfoaf:homepage <", "\t\tfoaf:homepage <" + facts.homepage + "> ;\n")
        || ! replaceLine ("\t\tfoaf:mbox <", facts.email.isEmpty() ? juce::String()
                                                                     : "\t\tfoaf:mbox <mailto:" + facts.email + "> ;\n"))
        return juce::Result::fail ("no maintainer homepage or address in dsp.ttl");
    return juce::Result::ok();
}

// JUCE lists ui:noUserResize (a feature) as extension data and opts:interface (extension data) as a feature.
void patchUiTtl (juce::String& ttl)
{
    const auto extensionData = ttl.indexOf ("\tlv2:extensionData\n");
    const auto noUserResize = ttl.indexOf (extensionData, "\t\tui:noUserResize ,\n");
    if (extensionData >= 0 && noUserResize >= 0 && noUserResize < ttl.indexOf (extensionData, ";"))
        ttl = ttl.replaceSection (noUserResize, juce::String ("\t\tui:noUserResize ,\n").length(), {});

    const auto optionalFeature = ttl.indexOf ("\tlv2:optionalFeature\n");
    const auto optionsInterface = ttl.indexOf (optionalFeature, "\t\topts:interface ,\n");
    if (optionalFeature >= 0 && optionsInterface >= 0 && optionsInterface < ttl.indexOf (optionalFeature, ";"))
        ttl = ttl.replaceSection (optionsInterface, juce::String ("\t\topts:interface ,\n").length(), {});
}

// JUCE's presets store the program index under a property of the plug-in's own namespace that nothing defines.
void patchManifestTtl (juce::String& ttl)
{
    const auto property = juce::String (JucePlugin_LV2URI) + ":Program";
    if (! ttl.contains ("<" + property + ">") || ttl.contains ("<" + property + ">\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property>"))
        return;
    ttl << "<" << property << ">\n"
        << "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
        << "\trdfs:label \"program\" ;\n"
        << "\trdfs:comment \"Index of the plug-in program a preset selects.\" ;\n"
        << "\trdfs:range xsd:int .\n";
}

} // namespace
} // namespace tessivo::lv2

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: %s <bundle directory> <lv2 class> <licence URI> <homepage URI> <email or ''>\n",
                      argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

    const juce::File bundle { juce::String (argv[1]) };
    const auto dsp = bundle.getChildFile ("dsp.ttl");
    auto ttl = dsp.loadFileAsString();
    const tessivo::lv2::PluginFacts facts { argv[2], argv[3], argv[4], argv[5] };
    if (const auto result = tessivo::lv2::patchDspTtl (ttl, *processor, facts); result.failed())
    {
        std::fprintf (stderr, "%s: %s\n", dsp.getFullPathName().toRawUTF8(), result.getErrorMessage().toRawUTF8());
        return 1;
    }
    if (! dsp.replaceWithText (ttl, false, false, "\n"))
        return 1;

    const auto ui = bundle.getChildFile ("ui.ttl");
    auto uiTtl = ui.loadFileAsString();
    tessivo::lv2::patchUiTtl (uiTtl);
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    auto manifestTtl = manifest.loadFileAsString();
    tessivo::lv2::patchManifestTtl (manifestTtl);
    return (! ui.existsAsFile() || ui.replaceWithText (uiTtl, false, false, "\n"))
                   && manifest.replaceWithText (manifestTtl, false, false, "\n")
               ? 0
               : 1;
}
