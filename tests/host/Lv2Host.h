/*
 * Hosts one LV2 plug-in through lilv for tests and reaches it only through its ports, patch:Set
 * messages and the state interface. The constructor sets up a URID map and a bufsz option that
 * point back into the object. instantiate() then creates the instance at 48 kHz, ties control
 * ports to their defaults and atom ports to two fixed buffers, notes the audio ports and activates
 * the instance. Each run() reconnects the audio vectors, forges the messages into the input
 * sequence, runs one block and collects the float patch:Set values from the output sequence.
 * instantiate() must have returned true before run, save or restore is called.
 */
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessivo::test
{

// A minimal LV2 host on lilv, as Ardour drives plug-ins: it shows parameters as properties and learns
// their values only from the patch:Set messages the plug-in sends on its notify port.
class Lv2Host
{
public:
    // Run length when inputs holds no vector, and the default bufsz.
    static constexpr uint32_t kBlock = 256;

    /** maxBlockLength is the bufsz option the host announces, sent as an atom:Long so any value fits. */
    explicit Lv2Host (const LilvPlugin* p, int64_t maxBlockLength = kBlock)
        : plugin (p), maxBlock (maxBlockLength)
    {
        // The map is a plain C callback, so it reaches the object through this handle; the lambda
        // below captures nothing and so converts to a function pointer.
        uridMap.handle = this;
        uridMap.map = [] (LV2_URID_Map_Handle h, const char* u)
        { return static_cast<Lv2Host*> (h)->map (u); };
        // Must follow the two lines above, because the forge maps its atom type URIs through
        // uridMap as it starts.
        lv2_atom_forge_init (&forge, &uridMap);
        // The option's value points at maxBlock inside this object and is read as an atom:Long of
        // sizeof (int64_t) bytes.
        options[0] = { LV2_OPTIONS_INSTANCE, 0,        map (LV2_BUF_SIZE__maxBlockLength), sizeof (int64_t),
                       map (LV2_ATOM__Long), &maxBlock };
        // An all-zero entry ends the options list.
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }

    // Frees the instance only when instantiate() created one.
    ~Lv2Host()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    // Copies are barred because the map handle, the bufsz option and the connected ports all hold
    // addresses inside this object.
    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    bool instantiate (LilvWorld* world)
    {
        const LV2_Feature mapFeature { LV2_URID__map, &uridMap };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // LV2 takes features as a null-terminated list; boundedBlockLength promises that no run is
        // longer than the announced bufsz.
        const LV2_Feature* features[] { &mapFeature, &optionsFeature, &bounded, nullptr };
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (instance == nullptr)
            return false;

        // Node frees each lilv node when instantiate() returns.
        const auto audio = Node (lilv_new_uri (world, LV2_CORE__AudioPort));
        const auto control = Node (lilv_new_uri (world, LV2_CORE__ControlPort));
        const auto input = Node (lilv_new_uri (world, LV2_CORE__InputPort));
        const auto atom = Node (lilv_new_uri (world, LV2_ATOM__AtomPort));
        // Sized once, before any port is connected: controls[i] belongs to port i, and a later
        // resize could move the floats the plug-in holds pointers to.
        controls.resize (lilv_plugin_get_num_ports (plugin), 0.0f);
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            // Any port that is not an input is treated as an output.
            const bool isInput = lilv_port_is_a (plugin, port, input.get());
            // Audio ports are only noted here and are connected on each run. Control ports, inputs
            // and outputs alike, point into controls. Every input atom port reads inBuffer and
            // every output atom port writes outBuffer.
            if (lilv_port_is_a (plugin, port, audio.get()))
                (isInput ? audioInputs : audioOutputs).push_back (i);
            else if (lilv_port_is_a (plugin, port, control.get()))
            {
                LilvNode* def = nullptr;
                lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
                // A port without a default starts at 0.
                controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
                lilv_node_free (def);
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atom.get()))
                lilv_instance_connect_port (
                    instance, i, isInput ? static_cast<void*> (inBuffer.data()) : outBuffer.data());
        }
        // One empty vector per audio port; connectAudio() gives them their length.
        inputs.resize (audioInputs.size());
        outputs.resize (audioOutputs.size());
        // Activation comes only after every port is connected.
        lilv_instance_activate (instance);
        return true;
    }

    /** The audio the next run reads, one vector per input port; their length is the run's length. Silence
        of kBlock samples unless set. */
    void setInput (std::vector<std::vector<float>> channels) { inputs = std::move (channels); }
    const std::vector<std::vector<float>>& output() const { return outputs; }
    std::size_t numAudioInputs() const { return audioInputs.size(); }

    // Runs one block, sending `toSend` (property URI to value) as patch:Set, and returns what the plug-in
    // announced (property URI to value).
    std::map<std::string, float> run (const std::map<std::string, float>& toSend = {})
    {
        // Audio is reconnected on every run because setInput() may have replaced the vectors or
        // changed their length.
        connectAudio();
        // The forge writes into the whole of inBuffer, 8192 × 8 = 65 536 bytes.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inBuffer.data()), sizeof (inBuffer));
        LV2_Atom_Forge_Frame sequence;
        // Unit 0 makes event times frame counts; every message below is stamped at frame 0.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [property, value] : toSend)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map (property.c_str()));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        // Closing the frame sets the sequence size over all its events; with toSend empty the
        // plug-in reads an empty sequence.
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (outBuffer.data());
        // The output sequence goes to the plug-in as a Chunk whose size is the room it may fill,
        // as LV2 hosts pass it.
        out->atom.size = static_cast<uint32_t> (sizeof (outBuffer) - sizeof (LV2_Atom));
        out->atom.type = map (LV2_ATOM__Chunk);
        lilv_instance_run (instance, runLength());

        std::map<std::string, float> announced;
        // Walks the events the plug-in wrote during the run.
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Fills the two pointers for whichever keys are present; the trailing 0 ends the key
            // list.
            lv2_atom_object_get (object, map (LV2_PATCH__property), &property, map (LV2_PATCH__value), &value,
                                 0);
            // Only a URID property with a float value counts; a later message for the same
            // property overwrites the earlier one.
            if (property != nullptr && value != nullptr && property->type == map (LV2_ATOM__URID) &&
                value->type == map (LV2_ATOM__Float))
                announced[unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                    reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return announced;
    }

    // One property the plug-in stored, with its bytes copied out.
    struct Stored
    {
        uint32_t key, type, flags;
        std::vector<char> value;
    };

    // Collects every property the plug-in stores; the store callback receives the result vector as
    // its handle.
    std::vector<Stored> save()
    {
        std::vector<Stored> saved;
        const auto* state = static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        state->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                uint32_t flags)
            {
                const auto* bytes = static_cast<const char*> (value);
                // The bytes are copied so the record outlives the call that supplied them.
                static_cast<std::vector<Stored>*> (h)->push_back (
                    { key, type, flags, { bytes, bytes + size } });
                return LV2_STATE_SUCCESS;
            },
            &saved, LV2_STATE_IS_POD, nullptr);
        return saved;
    }

    // Hands saved back to the plug-in. The retrieve callback searches it by key and returns a
    // pointer into it, so saved must stay alive and unchanged until restore returns.
    LV2_State_Status restore (std::vector<Stored>& saved)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        return state->restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                uint32_t* flags) -> const void*
            {
                // Linear search; with duplicate keys the first record wins.
                for (auto& s : *static_cast<std::vector<Stored>*> (h))
                    if (s.key == key)
                    {
                        *size = s.value.size();
                        *type = s.type;
                        *flags = s.flags;
                        return s.value.data();
                    }
                // A key that is not in saved is reported as missing with nullptr.
                return nullptr;
            },
            &saved, 0, nullptr);
    }

    /** The plug-in's state as the one atom:String it saves (JUCE keeps the whole state in one string). */
    std::string saveText()
    {
        // The first String record of a fresh save, or an empty string when there is none.
        for (const auto& s : save())
            if (s.type == map (LV2_ATOM__String))
                return std::string (s.value.begin(), s.value.end());
        return {};
    }

    /** Offers `text` under the key the plug-in saves its state string with, as a host restoring a session. */
    LV2_State_Status restoreText (const std::string& text)
    {
        // Starts from a fresh save so keys, types and flags are exactly the plug-in's own; every
        // String record then takes the bytes of text as given.
        auto saved = save();
        for (auto& s : saved)
            if (s.type == map (LV2_ATOM__String))
                s.value.assign (text.begin(), text.end());
        return restore (saved);
    }

private:
    struct NodeDeleter
    {
        void operator() (LilvNode* n) const { lilv_node_free (n); }
    };
    using Node = std::unique_ptr<LilvNode, NodeDeleter>;

    // The first input vector's length sets the run length; kBlock applies only when inputs holds
    // no vector.
    uint32_t runLength() const
    {
        return inputs.empty() ? kBlock : static_cast<uint32_t> (inputs.front().size());
    }

    void connectAudio()
    {
        // E.g. inputs of 512 and 100 samples: the run is 512 long and the second vector is padded
        // with zeros to 512; a longer vector is cut to the run length.
        const auto length = runLength();
        for (std::size_t c = 0; c < audioInputs.size(); ++c)
        {
            inputs[c].resize (length, 0.0f);
            lilv_instance_connect_port (instance, audioInputs[c], inputs[c].data());
        }
        for (std::size_t c = 0; c < audioOutputs.size(); ++c)
        {
            // Outputs are zeroed on every run, so samples from an earlier run never show.
            outputs[c].assign (length, 0.0f);
            lilv_instance_connect_port (instance, audioOutputs[c], outputs[c].data());
        }
    }

    // URIDs count from 1, since 0 means no URID in LV2: the first new URI gets 1, the next 2, and
    // uris[id - 1] holds each one.
    LV2_URID map (const char* u)
    {
        // The lock serialises map and unmap, whatever thread calls them.
        const std::lock_guard<std::mutex> lock (uridLock);
        const auto it = urids.find (u);
        if (it != urids.end())
            return it->second;
        uris.push_back (u);
        return urids[u] = static_cast<LV2_URID> (uris.size());
    }

    std::string unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (uridLock);
        // An unknown or zero URID gives an empty string.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
    }

    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    std::mutex uridLock;
    std::map<std::string, LV2_URID> urids;
    std::vector<std::string> uris;
    LV2_URID_Map uridMap {};
    // Must stay at this address, because options[0] points at it.
    int64_t maxBlock;
    LV2_Options_Option options[2] {};
    LV2_Atom_Forge forge {};
    std::vector<float> controls;
    std::vector<uint32_t> audioInputs, audioOutputs;
    std::vector<std::vector<float>> inputs, outputs;
    // Atom buffers are 64-bit aligned, as atoms require.
    alignas (8) std::array<uint64_t, 8192> inBuffer {};
    alignas (8) std::array<uint64_t, 8192> outBuffer {};
};

/** Expects each property of expected among the announced values, with its value. */
inline void expectAnnounced (const std::map<std::string, float>& announced,
                             const std::map<std::string, float>& expected)
{
    // Properties announced but not expected are ignored.
    for (const auto& [property, value] : expected)
    {
        const auto found = announced.find (property);
        if (found == announced.end())
            ADD_FAILURE() << property << " was not announced";
        else
            EXPECT_FLOAT_EQ (found->second, value) << property;
    }
}

} // namespace tessivo::test
