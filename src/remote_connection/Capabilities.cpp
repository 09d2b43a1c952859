#include "remote_connection/Capabilities.hpp"

namespace tavk::remote {

const std::unordered_map<std::string, std::string> capabilityByClientOperation = {
    {"advertise", "clientPublish"},
    {"unadvertise", "clientPublish"},
    {"getParameters", "parameters"},
    {"setParameters", "parameters"},
    {"subscribeParameterUpdates", "parametersSubscribe"},
    {"unsubscribeParameterUpdates", "parametersSubscribe"},
    {"subscribeConnectionGraph", "connectionGraph"},
    {"unsubscribeConnectionGraph", "connectionGraph"},
    {"fetchAsset", "assets"},
};

const std::unordered_map<uint8_t, std::string> capabilityByClientBinaryOpcode = {
    {1, "clientPublish"},  // message data
    {2, "services"},       // service call request
};

}  // namespace tavk::remote
