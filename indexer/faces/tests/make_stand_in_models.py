#!/usr/bin/python3
"""Writes the two stand-in face models the tests run through ONNX Runtime.

The detector has the real model's input ("input", [1, 3, 640, 640], BGR floats 0 to 255) and its
twelve outputs (cls/obj/bbox/kps for strides 8, 16 and 32, each [1, cells, C]). It answers on the
stride-32 grid only: a cell fires (cls = obj = 1) when it and its eight neighbours are all bright
(the brightest channel near 255), that is at the centre cell of a bright 96 x 96 square aligned to
the 32-pixel grid on a dark ground. Every firing cell reports the square itself as its box (centre
offset 0.5, 0.5; width and height 3 cells) and five fixed landmarks (KEYPOINTS, in cells from the
cell's top-left corner). Strides 8 and 16 give zeros.

The recogniser takes "data" [1, 3, 112, 112] (RGB 0 to 255) and gives the channel means less 30
mapped onto three orthogonal 128-value directions: faces of one colour point one way, faces of
another colour another way.

Usage: make_stand_in_models.py OUT_DIR
"""
import math
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

KEYPOINTS = [0.2, 0.2, 0.8, 0.2, 0.5, 0.5, 0.25, 0.8, 0.75, 0.8]
SIZE = 640


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array, dtype=np.float32), name + "_v"))


def detector(path):
    nodes = [
        helper.make_node("ReduceMax", ["input"], ["bright"], axes=[1], keepdims=1),  # [1,1,H,W]
        const("scale", [1.0 / 255.0]),
        helper.make_node("Mul", ["bright", "scale"], ["unit"]),
    ]
    outputs = []
    for stride in (8, 16, 32):
        cells = (SIZE // stride) ** 2
        s = str(stride)
        nodes.append(helper.make_node("AveragePool", ["unit"], ["cell_" + s], kernel_shape=[stride, stride], strides=[stride, stride]))
        nodes.append(helper.make_node("Constant", [], ["shape_" + s], value=numpy_helper.from_array(np.array([1, cells, 1], dtype=np.int64), "shape_v_" + s)))
        if stride == 32:
            nodes.append(const("ones3", np.ones((1, 1, 3, 3))))
            nodes.append(helper.make_node("Conv", ["cell_" + s, "ones3"], ["sum_" + s], pads=[1, 1, 1, 1]))
            nodes.append(const("seven", [7.0]))
            nodes.append(helper.make_node("Sub", ["sum_" + s, "seven"], ["over_" + s]))
            nodes.append(helper.make_node("Clip", ["over_" + s, "zero_c", "one_c"], ["fire_" + s]))
            nodes.append(helper.make_node("Reshape", ["fire_" + s, "shape_" + s], ["cls_" + s]))
            nodes.append(helper.make_node("Identity", ["cls_" + s], ["obj_" + s]))
            box = [0.5, 0.5, math.log(3.0), math.log(3.0)]
            kps = KEYPOINTS
        else:
            nodes.append(const("nought_" + s, [0.0]))
            nodes.append(helper.make_node("Mul", ["cell_" + s, "nought_" + s], ["fire_" + s]))
            nodes.append(helper.make_node("Reshape", ["fire_" + s, "shape_" + s], ["cls_" + s]))
            nodes.append(helper.make_node("Identity", ["cls_" + s], ["obj_" + s]))
            box = [0.0] * 4
            kps = [0.0] * 10
        nodes.append(const("zeros_" + s, [0.0]))
        nodes.append(helper.make_node("Mul", ["cls_" + s, "zeros_" + s], ["blank_" + s]))
        nodes.append(const("box_" + s, np.array(box).reshape(1, 1, 4)))
        nodes.append(helper.make_node("Add", ["blank_" + s, "box_" + s], ["bbox_" + s]))
        nodes.append(const("kp_" + s, np.array(kps).reshape(1, 1, 10)))
        nodes.append(helper.make_node("Add", ["blank_" + s, "kp_" + s], ["kps_" + s]))
        for kind, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
            outputs.append(helper.make_tensor_value_info(kind + "_" + s, TensorProto.FLOAT, [1, cells, width]))
    nodes.insert(0, const("zero_c", 0.0))
    nodes.insert(0, const("one_c", 1.0))
    graph = helper.make_graph(nodes, "stand_in_detector",
                              [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIZE, SIZE])], outputs)
    save(graph, path)


def recogniser(path):
    directions = np.zeros((3, 128), dtype=np.float32)
    for channel in range(3):
        directions[channel, channel * 40:(channel + 1) * 40] = 1.0 / math.sqrt(40.0)
    nodes = [
        helper.make_node("ReduceMean", ["data"], ["mean"], axes=[2, 3], keepdims=0),  # [1,3]
        const("floor", [30.0]),
        helper.make_node("Sub", ["mean", "floor"], ["lifted"]),
        helper.make_node("Relu", ["lifted"], ["colour"]),
        const("directions", directions),
        helper.make_node("MatMul", ["colour", "directions"], ["fc1"]),
    ]
    graph = helper.make_graph(nodes, "stand_in_recogniser",
                              [helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])],
                              [helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, 128])])
    save(graph, path)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="torvel-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    out = sys.argv[1]
    detector(out + "/face_detection_yunet_2023mar.onnx")
    recogniser(out + "/face_recognition_sface_2021dec.onnx")
