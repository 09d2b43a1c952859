#include "NNData.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk::utility {

void nnDataToProto(proto::nn_data::NNData* out, const NNData& data, bool metadataOnly) {
    bufferToProto(out, data);
    for (const auto& tensor : data.tensors) {
        auto* t = out->add_tensors();
        t->set_order(static_cast<proto::nn_data::StorageOrder>(tensor.order));
        t->set_datatype(static_cast<proto::nn_data::DataType>(tensor.dataType));
        t->set_numdimensions(tensor.numDimensions);
        for (auto d : tensor.dims) t->add_dims(d);
        for (auto s : tensor.strides) t->add_strides(s);
        t->set_name(protoText(tensor.name));
        t->set_offset(tensor.offset);
        t->set_quantization(tensor.quantization);
        t->set_qpscale(tensor.qpScale);
        t->set_qpzp(tensor.qpZp);
    }
    out->set_batchsize(data.batchSize);
    if (data.transformation) serializeImgTransformation(out->mutable_transformation(), *data.transformation);
    if (!metadataOnly) {
        const auto bytes = data.getData();
        out->set_data(bytes.data(), bytes.size());
    }
}

void nnDataFromProto(NNData& data, const proto::nn_data::NNData& in, bool metadataOnly) {
    bufferFromProto(data, in);
    data.tensors.clear();
    data.tensors.reserve(static_cast<std::size_t>(in.tensors_size()));
    for (const auto& t : in.tensors()) {
        TensorInfo tensor;
        tensor.order = static_cast<TensorInfo::StorageOrder>(t.order());
        tensor.dataType = static_cast<TensorInfo::DataType>(t.datatype());
        tensor.numDimensions = t.numdimensions();
        tensor.dims.assign(t.dims().begin(), t.dims().end());
        tensor.strides.assign(t.strides().begin(), t.strides().end());
        tensor.name = t.name();
        tensor.offset = t.offset();
        tensor.quantization = t.quantization();
        tensor.qpScale = t.qpscale();
        tensor.qpZp = t.qpzp();
        data.tensors.push_back(std::move(tensor));
    }
    data.batchSize = in.batchsize();
    if (in.has_transformation())
        data.transformation = deserializeImgTransformation(in.transformation());
    else
        data.transformation.reset();
    if (!metadataOnly) data.setData(std::vector<std::uint8_t>(in.data().begin(), in.data().end()));
}

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<NNData>(const NNData* message, bool metadataOnly) {
    auto proto = std::make_unique<proto::nn_data::NNData>();
    nnDataToProto(proto.get(), *message, metadataOnly);
    return proto;
}

template <>
void setProtoMessage<NNData>(NNData& message, const google::protobuf::Message* proto, bool metadataOnly) {
    nnDataFromProto(message, detail::protoCast<proto::nn_data::NNData>(proto, "NNData"), metadataOnly);
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(NNData, proto::nn_data::NNData, proto::nn_data::NNData::kDataFieldNumber)
