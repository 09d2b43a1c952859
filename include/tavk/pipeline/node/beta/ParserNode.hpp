#pragma once
// The typed half of a parser node (BetaNode holds the untyped half): its properties record,
// its ports and the build calls that return the node itself. A parser derives from ParserNode
// (one NNData input, one output) or ConfiguredParserNode (the same after a run-time
// configuration input); one with other inputs derives from ParserCore or ConfiguredParserCore
// and declares its own ports. Ports register with the node in declaration order and base
// classes come first, so the order is inputConfig, input, out, then the parser's own ports.

#include <memory>
#include <type_traits>
#include <utility>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"

namespace tavk::beta::node {

/// A parser's properties record, typed.
template <class Derived, class Props>
class ParserCore : public DeviceNodeCRTP<BetaNode, Derived, Props> {
public:
    /// The parser's properties record.
    Props& getProperties() override { return this->properties; }

protected:
    /// The device-node base.
    using Crtp = DeviceNodeCRTP<BetaNode, Derived, Props>;
    // Hidden from the reference: Doxygen reads a friend type alias as a member.
    /// @cond
    friend Crtp;  // create() constructs the parser through these constructors
    /// @endcond

    /// A parser for `device` with a default record.
    explicit ParserCore(std::shared_ptr<Device> device) : Crtp(std::move(device), true) {}
    /// A parser for `device` taking over a stored record.
    ParserCore(std::shared_ptr<Device> device, std::unique_ptr<Props> props) : Crtp(std::move(device), std::move(props)) {}
};

/// A parser with a run-time configuration: the setters act on `currentConfig`, which the
/// properties carry as their initial configuration; a running loop sees changes only through
/// inputConfig.
template <class Derived, class Props, DatatypeEnum ConfigType>
class ConfiguredParserCore : public ParserCore<Derived, Props> {
public:
    /// The parser's configuration message.
    using Config = std::remove_cvref_t<decltype(std::declval<Props&>().initialConfig)>;

    Node::Input inputConfig{
        *this,
        {"inputConfig", "", false, 4, {{ConfigType, false}}, false}};  ///< replaces the configuration while running

    /// The record with the current configuration copied into its initial configuration.
    Props& getProperties() override {
        this->properties.initialConfig = *currentConfig;
        return this->properties;
    }

protected:
    /// @cond
    friend typename ParserCore<Derived, Props>::Crtp;
    /// @endcond

    /// A parser for `device`; its current configuration starts as the record's.
    explicit ConfiguredParserCore(std::shared_ptr<Device> device)
        : ParserCore<Derived, Props>(std::move(device)),
          currentConfig(std::make_shared<Config>(this->properties.initialConfig)) {}
    /// The same taking over a stored record.
    ConfiguredParserCore(std::shared_ptr<Device> device, std::unique_ptr<Props> props)
        : ParserCore<Derived, Props>(std::move(device), std::move(props)),
          currentConfig(std::make_shared<Config>(this->properties.initialConfig)) {}

    std::shared_ptr<Config> currentConfig;  ///< what the setters change
};

/// A parser of one network's output: NNData on `input`, its message of type OutType on `out`.
template <class Derived, class Props, DatatypeEnum OutType, class Core = ParserCore<Derived, Props>>
class ParserNode : public Core {
public:
    Node::Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};  ///< the network's NNData
    Node::Output out{*this, {"out", "", {{OutType, false}}}};                                 ///< the decoded result

    /// Takes the head's settings and reads `output`.
    std::shared_ptr<Derived> build(Node::Output& output, const nn_archive::v1::Head& head) {
        this->setConfig(head);
        output.link(input);
        return std::static_pointer_cast<Derived>(this->shared_from_this());
    }

    /// Takes the settings of the model's head for this parser and reads `output`.
    std::shared_ptr<Derived> build(Node::Output& output, const ParserModel& model) {
        this->setConfig(this->decodeModel(model).getVersionedConfig());
        output.link(input);
        return std::static_pointer_cast<Derived>(this->shared_from_this());
    }

protected:
    /// @cond
    friend typename ParserCore<Derived, Props>::Crtp;
    /// @endcond
    using Core::Core;
};

/// ParserNode after a run-time configuration input of type ConfigType.
template <class Derived, class Props, DatatypeEnum ConfigType, DatatypeEnum OutType>
using ConfiguredParserNode = ParserNode<Derived, Props, OutType, ConfiguredParserCore<Derived, Props, ConfigType>>;

}  // namespace tavk::beta::node
