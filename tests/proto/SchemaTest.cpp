// The twelve schema files as the generated descriptors give them, and the schema pairs.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <latch>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "IMUData.pb.h"
#include "ImgFrame.pb.h"
#include "proto/ProtoConversions.hpp"
#include "proto/ProtoSamples.hpp"
#include "tavk/utility/ProtoSchema.hpp"
#include "BuildPaths.hpp"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorSet;
using tavk::DatatypeEnum;
using tavk::ProtoSerializable;
namespace utility = tavk::utility;

// In the order of the transcribed tables.
const char* const FILES[] = {"common.proto",           "EncodedFrame.proto",
                             "ImgFrame.proto",         "IMUData.proto",
                             "PointCloudData.proto",   "RGBDData.proto",
                             "SegmentationMask.proto", "NNData.proto",
                             "ImgDetections.proto",    "SpatialImgDetections.proto",
                             "ImageAnnotations.proto", "Event.proto"};

// An unknown name throws, so callers use the result without a null check and GoogleTest reports
// the exception as a failure. The pool owns the descriptor and keeps it for the life of the
// process.
const FileDescriptor* file(const std::string& name) {
    tavk::proto::img_frame::ImgFrame::descriptor();  // make sure the generated files are linked
    const auto* f = DescriptorPool::generated_pool()->FindFileByName(name);
    if (f == nullptr) throw std::runtime_error("file not registered: " + name);
    return f;
}

// The order of the checks matters. A map field also counts as repeated, so it is tested first. A
// proto3 optional field sits in a oneof that protobuf creates for it; real_containing_oneof
// ignores that one, so the field falls through to "optional". A message field without a keyword
// still tracks presence, hence its separate word.
std::string presence(const FieldDescriptor* field) {
    if (field->is_map()) return "repeated_(map)";
    if (field->is_repeated()) return "repeated";
    if (const auto* oneof = field->real_containing_oneof()) return "oneof_" + oneof->name();
    if (field->has_optional_keyword()) return "optional";
    return field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? "message" : "plain";
}

// A map field has a generated entry message as its type, so it has to be handled before the
// message check. The map text is a constant and does not read the key and value types. For scalars
// the result is the protobuf type name, such as "uint32".
std::string typeText(const FieldDescriptor* field) {
    if (field->is_map()) return "map<string,string>";
    if (field->message_type()) return field->message_type()->full_name();
    if (field->enum_type()) return field->enum_type()->full_name();
    return field->type_name();
}

TEST(ProtoSchemaFiles, EveryFieldMatchesTheTranscribedTables) {
    std::ostringstream actual;
    // All files go into one text, so the order of FILES, of the messages in a file and of the
    // fields in a message is part of the comparison. Just top-level messages are visited; a
    // generated map entry shows up through its map field alone.
    for (const auto* name : FILES) {
        const auto* f = file(name);
        for (int m = 0; m < f->message_type_count(); ++m) {
            const auto* message = f->message_type(m);
            for (int i = 0; i < message->field_count(); ++i) {
                const auto* field = message->field(i);
                // One line per field with five columns separated by single spaces: message, field,
                // number, type and presence. This is why the map label uses an underscore instead
                // of a space.
                actual << message->full_name() << ' ' << field->name() << ' ' << field->number() << ' '
                       << typeText(field) << ' ' << presence(field) << '\n';
            }
        }
    }
    std::ifstream golden(std::string(TAVK_TEST_SOURCE_DIR) + "/proto/data/schema-fields.txt");
    std::stringstream expected;
    // If the table file cannot be opened, nothing is inserted and the expected text stays empty,
    // so the comparison fails instead of passing silently.
    expected << golden.rdbuf();
    EXPECT_EQ(actual.str(), expected.str());
}

TEST(ProtoSchemaFiles, PackagesImportsAndDeclarationOrder) {
    struct Case {
        const char* file;
        const char* package;
        std::vector<std::string> imports;
        std::vector<std::string> messages;
        std::vector<std::string> enums;
    };
    // The lists follow declaration order and are compared as vectors, so moving a message or an
    // import fails the test even when the set of names is unchanged. Nested types are left out,
    // such as the map entry inside Event.
    const Case cases[] = {
        {"common.proto",
         "tavk.proto.common",
         {},
         {"ProtoSerializableMessage", "Timestamp", "CameraSettings", "Extrinsics", "ImgTransformation",
          "TransformationMatrix", "FloatArray", "Color", "Point2f", "Point3f", "Size2f", "RotatedRect", "KeypointsList",
          "Keypoint", "Edge", "SpatialKeypointsList", "SpatialKeypoint"},
         {"CameraFsync", "CameraModel", "CameraBoardSocket", "LengthUnit"}},
        {"EncodedFrame.proto",
         "tavk.proto.encoded_frame",
         {"common.proto"},
         {"EncodedFrame"},
         {"Profile", "FrameType"}},
        {"IMUData.proto",
         "tavk.proto.imu_data",
         {"common.proto"},
         {"IMUVec", "IMUQuat", "IMUReport", "IMUReportVec", "IMUReportQuatWAcc", "IMUPacket", "IMUData"},
         {"Accuracy"}},
        {"ImgFrame.proto", "tavk.proto.img_frame", {"common.proto"}, {"ImgFrame", "Specs"}, {"Type"}},
        {"PointCloudData.proto", "tavk.proto.point_cloud_data", {"common.proto"}, {"PointCloudData"}, {}},
        {"ImageAnnotations.proto",
         "tavk.proto.image_annotations",
         {"common.proto"},
         {"ImageAnnotations", "ImageAnnotation", "CircleAnnotation", "PointsAnnotation", "TextAnnotation"},
         {"PointsAnnotationType"}},
        {"ImgDetections.proto", "tavk.proto.img_detections", {"common.proto"}, {"ImgDetections", "ImgDetection"}, {}},
        {"NNData.proto",
         "tavk.proto.nn_data",
         {"common.proto"},
         {"NNData", "TensorInfo"},
         {"StorageOrder", "DataType"}},
        {"RGBDData.proto",
         "tavk.proto.rgbd_data",
         {"ImgFrame.proto", "EncodedFrame.proto", "common.proto"},
         {"RGBDData"},
         {}},
        {"SegmentationMask.proto", "tavk.proto.segmentation_mask", {"common.proto"}, {"SegmentationMask"}, {}},
        {"SpatialImgDetections.proto",
         "tavk.proto.spatial_img_detections",
         {"common.proto", "ImgDetections.proto"},
         {"SpatialImgDetections", "SpatialImgDetection", "SpatialLocationCalculatorConfigData", "Rect",
          "SpatialLocationCalculatorConfigThresholds", "Point3f"},
         {"SpatialLocationCalculatorAlgorithm"}},
        {"Event.proto",
         "tavk.proto.event",
         {"ImgDetections.proto"},
         {"BatchPrepareFileUpload",
          "PrepareFileUploadGroup",
          "PrepareFileUpload",
          "BatchFileUploadResult",
          "FileUploadGroupResult",
          "RejectedFileGroup",
          "FileUploadResult",
          "AcceptedFile",
          "RejectedFile",
          "BatchUploadEvents",
          "Event",
          "AssociateFile",
          "BatchUploadEventsResult",
          "EventResult",
          "AcceptedEvent",
          "RejectedEvent",
          "FileLimits",
          "EventLimits",
          "ApiUsage",
          "SnapAnnotations"},
         {"PrepareFileUploadClass", "RejectedFileGroupReason", "RejectedFileReason", "RejectedEventReason"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto* f = file(c.file);
        // The descriptor is copied into its protobuf form to get at the syntax string and to tell
        // whether file options were declared at all.
        google::protobuf::FileDescriptorProto proto;
        f->CopyTo(&proto);
        EXPECT_EQ(proto.syntax(), "proto3");
        EXPECT_FALSE(proto.has_options());
        EXPECT_EQ(f->package(), c.package);
        std::vector<std::string> imports, messages, enums;
        // These are the direct imports. A file reached through another import is not listed here,
        // whereas the schema pairs tested below include it.
        for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
        for (int i = 0; i < f->message_type_count(); ++i) messages.push_back(f->message_type(i)->name());
        for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i)->name());
        EXPECT_EQ(imports, c.imports);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(enums, c.enums);
        EXPECT_EQ(f->service_count(), 0);
        EXPECT_EQ(f->extension_count(), 0);
    }
}

TEST(ProtoSchemaFiles, EnumsKeepNumbersAliasesAndFirstNames) {
    // With aliases allowed, several names may share a number. A lookup by number then returns the
    // name declared first, which is the one that printed or JSON output shows.
    const auto* socket = file("common.proto")->FindEnumTypeByName("CameraBoardSocket");
    EXPECT_TRUE(socket->options().allow_alias());
    EXPECT_EQ(socket->value(socket->value_count() - 1)->name(), "AUTO");
    EXPECT_EQ(socket->value(socket->value_count() - 1)->number(), -1);
    // value() takes a position in the declaration and FindValueByNumber a number, and the two need
    // not agree here: position 4 is VERTICAL, while number 3 resolves to CAM_D.
    EXPECT_EQ(socket->value(4)->name(), "VERTICAL");
    EXPECT_EQ(socket->FindValueByNumber(3)->name(), "CAM_D");
    const auto* algorithm =
        file("SpatialImgDetections.proto")->FindEnumTypeByName("SpatialLocationCalculatorAlgorithm");
    // AVERAGE and MEAN both stand for 0. Looking up 0 gives AVERAGE, so swapping their
    // declarations would change the reported name without changing any stored value.
    EXPECT_EQ(algorithm->FindValueByNumber(0)->name(), "AVERAGE");
    EXPECT_EQ(algorithm->FindValueByName("MEAN")->number(), 0);
    const auto* order = file("NNData.proto")->FindEnumTypeByName("StorageOrder");
    // These numbers are not consecutive: 0x4213 is 16915 and 0x321 is 801. They are written into
    // saved messages, so renumbering would break files that already exist.
    EXPECT_EQ(order->FindValueByName("NHWC")->number(), 0x4213);
    EXPECT_EQ(order->FindValueByName("CHW")->number(), 0x321);
    // UNKNOWN is not the zero value, so a message that leaves the field out does not read back as
    // UNKNOWN.
    EXPECT_EQ(file("EncodedFrame.proto")->FindEnumTypeByName("FrameType")->FindValueByName("UNKNOWN")->number(), 3);
    const auto* type = file("ImgFrame.proto")->FindEnumTypeByName("Type");
    // The count of 34 together with NONE at 33 fits numbers from 0 to 33. Adding a pixel format
    // means updating the count.
    EXPECT_EQ(type->value_count(), 34);
    EXPECT_EQ(type->FindValueByNumber(22)->name(), "NV12");
    EXPECT_EQ(type->FindValueByNumber(33)->name(), "NONE");
}

TEST(ProtoSchemaFiles, OneofsAndNestedTypes) {
    const auto* rgbd = file("RGBDData.proto")->FindMessageTypeByName("RGBDData");
    // The count covers the two declared oneofs and the one protobuf makes for the optional
    // tsSystem field. Generated ones come after the declared ones and are named with a leading
    // underscore. The assertion is fatal because the lines below index up to 2.
    ASSERT_EQ(rgbd->oneof_decl_count(), 3);
    EXPECT_EQ(rgbd->oneof_decl(0)->name(), "color_frame");
    EXPECT_EQ(rgbd->oneof_decl(1)->name(), "depth_frame");
    EXPECT_EQ(rgbd->oneof_decl(2)->name(), "_tsSystem");
    const auto* point = file("common.proto")->FindMessageTypeByName("Point2f");
    EXPECT_EQ(point->oneof_decl(0)->name(), "_normalized");
    const auto* spatial = file("SpatialImgDetections.proto")->FindMessageTypeByName("SpatialImgDetection");
    // Two messages have a field called spatialCoordinates, but with different types of the same
    // short name: this one uses the Point3f of its own package, the keypoint below the one from
    // common. Comparing full names keeps them apart.
    EXPECT_EQ(spatial->FindFieldByName("spatialCoordinates")->message_type()->full_name(),
              "tavk.proto.spatial_img_detections.Point3f");
    const auto* keypoint = file("common.proto")->FindMessageTypeByName("SpatialKeypoint");
    EXPECT_EQ(keypoint->FindFieldByName("spatialCoordinates")->message_type()->full_name(),
              "tavk.proto.common.Point3f");
    const auto* event = file("Event.proto")->FindMessageTypeByName("Event");
    ASSERT_EQ(event->nested_type_count(), 1);
    // Protobuf turns a map field into a repeated nested message named after the field, here
    // ExtrasEntry, and marks it with the map_entry option.
    EXPECT_EQ(event->nested_type(0)->full_name(), "tavk.proto.event.Event.ExtrasEntry");
    EXPECT_TRUE(event->nested_type(0)->options().map_entry());
    std::vector<std::string> oneofs;
    for (int i = 0; i < event->oneof_decl_count(); ++i) oneofs.push_back(event->oneof_decl(i)->name());
    // Each of these is the generated oneof of an optional field, so Event has three optional
    // fields and no declared oneof.
    EXPECT_EQ(oneofs, (std::vector<std::string>{"_source_serial_number", "_source_app_id", "_source_app_identifier"}));
}

// The schema half of a pair is a serialized FileDescriptorSet. EXPECT is used because ASSERT
// returns without a value, which does not compile in a function that returns a vector. After a
// failed parse the caller's comparison of names is likely to fail as well.
std::vector<std::string> filesOf(const ProtoSerializable::SchemaPair& pair) {
    FileDescriptorSet set;
    EXPECT_TRUE(set.ParseFromString(pair.schema));
    std::vector<std::string> names;
    for (const auto& f : set.file()) {
        names.push_back(f.name());
        // Source info would carry comments and positions from the schema files. It is not needed
        // to decode messages and would make each schema larger.
        EXPECT_FALSE(f.has_source_code_info());
    }
    return names;
}

TEST(ProtoSchemaPairs, NameFilesAndKindOfEveryClass) {
    using V = std::vector<std::string>;
    struct Case {
        ProtoSerializable::SchemaPair pair;
        const char* name;
        V files;
        DatatypeEnum datatype;
    };
    // The file of the message comes first, then its imports level by level, each file once. For
    // RGBDData that gives ImgFrame, EncodedFrame and common; following each import to its end
    // first would put common before EncodedFrame. The pairs are requested while this table is
    // built, so all ten exist before the first check runs.
    const Case cases[] = {
        {utility::getProtoSchema<tavk::ImgFrame>(), "tavk.proto.img_frame.ImgFrame",
         V{"ImgFrame.proto", "common.proto"}, DatatypeEnum::ImgFrame},
        {utility::getProtoSchema<tavk::EncodedFrame>(), "tavk.proto.encoded_frame.EncodedFrame",
         V{"EncodedFrame.proto", "common.proto"}, DatatypeEnum::EncodedFrame},
        {utility::getProtoSchema<tavk::SegmentationMask>(), "tavk.proto.segmentation_mask.SegmentationMask",
         V{"SegmentationMask.proto", "common.proto"}, DatatypeEnum::SegmentationMask},
        {utility::getProtoSchema<tavk::NNData>(), "tavk.proto.nn_data.NNData", V{"NNData.proto", "common.proto"},
         DatatypeEnum::NNData},
        {utility::getProtoSchema<tavk::ImgDetections>(), "tavk.proto.img_detections.ImgDetections",
         V{"ImgDetections.proto", "common.proto"}, DatatypeEnum::ImgDetections},
        {utility::getProtoSchema<tavk::SpatialImgDetections>(),
         "tavk.proto.spatial_img_detections.SpatialImgDetections",
         V{"SpatialImgDetections.proto", "common.proto", "ImgDetections.proto"}, DatatypeEnum::SpatialImgDetections},
        {utility::getProtoSchema<tavk::IMUData>(), "tavk.proto.imu_data.IMUData", V{"IMUData.proto", "common.proto"},
         DatatypeEnum::IMUData},
        {utility::getProtoSchema<tavk::PointCloudData>(), "tavk.proto.point_cloud_data.PointCloudData",
         V{"PointCloudData.proto", "common.proto"}, DatatypeEnum::PointCloudData},
        {utility::getProtoSchema<tavk::RGBDData>(), "tavk.proto.rgbd_data.RGBDData",
         V{"RGBDData.proto", "ImgFrame.proto", "EncodedFrame.proto", "common.proto"}, DatatypeEnum::RGBDData},
        {utility::getProtoSchema<tavk::ImgAnnotations>(), "tavk.proto.image_annotations.ImageAnnotations",
         V{"ImageAnnotations.proto", "common.proto"}, DatatypeEnum::ImgAnnotations},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pair.schemaName, c.name);
        EXPECT_EQ(filesOf(c.pair), c.files);
        // The name has to lead back to the kind it came from, and that kind has to be reported as
        // loadable, so a new message type needs an entry in both lookups.
        EXPECT_EQ(utility::schemaNameToDatatype(c.pair.schemaName), c.datatype);
        EXPECT_TRUE(utility::deserializationSupported(c.datatype));
    }
    // The instance method hands out the same pair.
    EXPECT_EQ(tavk::test::sampleRGBD().serializeSchema(), utility::getProtoSchema<tavk::RGBDData>());
}

TEST(ProtoSchemaPairs, ConcurrentFirstRequestsGetEqualPairsBuiltOnce) {
    // IMUData's pair is asked for first here, so this test sees its one build happen.
    const auto before = utility::detail::fileDescriptorSetBuilds();
    // Each thread writes its own variable, and both are read after the joins, so the test adds no
    // data race of its own.
    ProtoSerializable::SchemaPair a, b;
    std::thread first([&] { a = utility::getProtoSchema<tavk::IMUData>(); });
    std::thread second([&] { b = utility::getProtoSchema<tavk::IMUData>(); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.schema.empty());
    // The result is dropped on purpose: the call is there to raise the build count if the pair
    // were built again.
    utility::getProtoSchema<tavk::IMUData>();
    // The bound is at most one and not exactly one, because the pair may already exist when an
    // earlier test in the same process has asked for it. The count then does not move.
    EXPECT_LE(utility::detail::fileDescriptorSetBuilds() - before, 1u);
}

TEST(ProtoSchemaPairs, FirstRequestsOfDifferentKindsAtOnceGetThePairsBuiltAlone) {
    // The first requests of a process, for kinds whose files share an import, released together:
    // protobuf sets its shared descriptor pool up for whichever comes first (under
    // ThreadSanitizer a race was reported here), and each pair is the one built afterwards alone.
    using Request = ProtoSerializable::SchemaPair (*)();
    // The two arrays are parallel: index i has to name the same kind in both, as the last loop
    // compares them element by element.
    const Request requests[] = {utility::getProtoSchema<tavk::ImgFrame>, utility::getProtoSchema<tavk::ImgDetections>,
                                utility::getProtoSchema<tavk::NNData>, utility::getProtoSchema<tavk::PointCloudData>};
    const Request alone[] = {utility::buildProtoSchema<tavk::ImgFrame>, utility::buildProtoSchema<tavk::ImgDetections>,
                             utility::buildProtoSchema<tavk::NNData>, utility::buildProtoSchema<tavk::PointCloudData>};
    constexpr std::size_t kinds = std::size(requests);
    // The latch opens when as many threads have arrived as there are kinds. Its count therefore
    // has to equal the number of threads started below; with fewer threads, those waiting would
    // never be released.
    std::latch start(kinds);
    // Sized up front, so each thread assigns to its own element and the vector never reallocates
    // while threads are running.
    std::vector<ProtoSerializable::SchemaPair> pairs(kinds);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kinds; ++i)
        threads.emplace_back([&, i] {
            // Without this wait the first thread could finish before the last one starts, and the
            // requests would not overlap. The index is captured by value because the loop variable
            // moves on meanwhile.
            start.arrive_and_wait();
            pairs[i] = requests[i]();
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < kinds; ++i) {
        // The reference pairs are built here, after the joins and on one thread, so nothing runs
        // beside them.
        EXPECT_EQ(pairs[i], alone[i]()) << i;
        // Two empty schemas would compare equal, so emptiness is checked separately.
        EXPECT_FALSE(pairs[i].schema.empty()) << i;
    }
}

TEST(ProtoSchemaPairs, UnknownNamesAreRefusedExactly) {
    // The names are near misses: a real message that is not a loadable kind, a trailing space, two
    // changes of letter case and the empty string. The lookup has to match the whole name exactly,
    // without trimming or folding case.
    for (const std::string name : {"tavk.proto.common.ProtoSerializableMessage", "tavk.proto.img_frame.ImgFrame ",
                                   "TAVK.proto.img_frame.ImgFrame", "tavk.proto.img_frame.imgframe", ""}) {
        // A call that returns normally reaches ADD_FAILURE. An exception of another type is not
        // caught here and fails the test as well.
        try {
            utility::schemaNameToDatatype(name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown schema name: " + name);
        }
    }
    // The schema says ImageAnnotations where the C++ kind is ImgAnnotations, so the mapping cannot
    // be derived from the kind's own name.
    EXPECT_EQ(utility::schemaNameToDatatype("tavk.proto.image_annotations.ImageAnnotations"),
              DatatypeEnum::ImgAnnotations);
    // For kinds outside the ten pairs above, the query answers false instead of throwing, so a
    // caller can ask before trying to load.
    for (auto datatype : {DatatypeEnum::ADatatype, DatatypeEnum::Buffer, DatatypeEnum::MessageGroup,
                          DatatypeEnum::SpatialLocationCalculatorData, DatatypeEnum::Tracklets})
        EXPECT_FALSE(utility::deserializationSupported(datatype));
}

}  // namespace
