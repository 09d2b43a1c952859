#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Runs a script on a device processor; its inputs (group "in") and outputs (group "out") are
/// made by name, so an input and an output may share a name.
class TAVK_API Script : public DeviceNodeCRTP<DeviceNode, Script, ScriptProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Script";

    ~Script() override;

    /// The script's inputs by name (any Buffer kind); each blocking, up to 8 queued, waiting for a message.
    InputMap inputs{*this, "in", {"", "", true, 8, {{DatatypeEnum::Buffer, true}}, true}};
    /// The script's outputs by name (any Buffer kind).
    OutputMap outputs{*this, "out", {"", "", {{DatatypeEnum::Buffer, true}}}};

    /// The text's characters become the script; an empty name gives "<script>".
    void setScript(const std::string& script, const std::string& name = "");
    /// The bytes `data` become the script; an empty name gives "<script>". Clears the script path.
    void setScript(const std::vector<std::uint8_t>& data, const std::string& name = "");
    /// The file's bytes become the script, read now; an empty name gives the path as passed.
    void setScriptPath(const std::filesystem::path& path, const std::string& name = "");
    /// The file the script came from; empty unless it came from a file.
    std::filesystem::path getScriptPath() const { return scriptPath; }
    /// The script's display name (see the setters).
    std::string getScriptName() const { return properties.scriptName; }
    /// The device processor that runs the script (default LEON_MSS).
    void setProcessor(ProcessorType processor) { properties.processor = processor; }
    /// The processor that runs the script.
    ProcessorType getProcessor() const { return properties.processor; }

    /// Refuses a node without a script.
    void buildStage1() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, Script, ScriptProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) without a script.
    explicit Script(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    std::filesystem::path scriptPath;
};

}  // namespace tavk::node
