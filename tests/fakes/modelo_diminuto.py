#!/usr/bin/env python3
"""A tiny embeddings model in the shape of the real one's folder, for the tests of embed.mjs.

Usage: modelo_diminuto.py FOLDER TEXT...
Writes FOLDER/modelo.onnx (input_ids and attention_mask to one 1024-number row per text: the rows of an embedding
table averaged over the mask, the special tokens' rows zero), a WordPiece tokenizer.json and tokenizer_config.json,
and prints the vectors the model must give for each TEXT as one JSON list, computed here with numpy.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DIM = 1024
ESPECIALES = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]
PALABRAS = ["hola", "precio", "envio", "horario", "gracias", "##s", "tienda"]


def main():
    carpeta, textos = sys.argv[1], sys.argv[2:]
    os.makedirs(carpeta, exist_ok=True)
    vocab = {t: i for i, t in enumerate(ESPECIALES + PALABRAS)}
    tabla = np.random.default_rng(7).standard_normal((len(vocab), DIM)).astype(np.float32)
    tabla[: len(ESPECIALES)] = 0.0

    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["lote", "pasos"])
    mascara = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["lote", "pasos"])
    salida = helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, ["lote", DIM])
    nodos = [
        helper.make_node("Gather", ["tabla", "input_ids"], ["estados"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mascara_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mascara_f", "eje2"], ["mascara_3d"]),
        helper.make_node("Mul", ["estados", "mascara_3d"], ["enmascarados"]),
        helper.make_node("ReduceSum", ["enmascarados", "eje1"], ["suma"], keepdims=0),
        helper.make_node("ReduceSum", ["mascara_f", "eje1"], ["cuenta"], keepdims=1),
        helper.make_node("Div", ["suma", "cuenta"], ["sentence_embedding"]),
    ]
    iniciales = [
        numpy_helper.from_array(tabla, "tabla"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "eje2"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "eje1"),
    ]
    grafo = helper.make_graph(nodos, "diminuto", [ids, mascara], [salida], iniciales)
    modelo = helper.make_model(grafo, opset_imports=[helper.make_opsetid("", 13)])
    modelo.ir_version = 8
    onnx.checker.check_model(modelo)
    onnx.save(modelo, os.path.join(carpeta, "modelo.onnx"))

    def especial(i, t):
        return {"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                "normalized": False, "special": True}

    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [especial(i, t) for i, t in enumerate(ESPECIALES)],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {t: {"id": t, "ids": [vocab[t]], "tokens": [t]} for t in ("[CLS]", "[SEP]")},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }
    with open(os.path.join(carpeta, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f)
    with open(os.path.join(carpeta, "tokenizer_config.json"), "w", encoding="utf-8") as f:
        json.dump({"tokenizer_class": "BertTokenizer", "do_lower_case": True, "cls_token": "[CLS]",
                   "sep_token": "[SEP]", "pad_token": "[PAD]", "unk_token": "[UNK]",
                   "model_max_length": 512}, f)

    # The same tokenization by hand: lower case, words split on white space, a whole word or [UNK].
    esperados = []
    for texto in textos:
        fichas = [vocab["[CLS]"]] + [vocab.get(p, vocab["[UNK]"]) for p in texto.lower().split()] + [vocab["[SEP]"]]
        esperados.append((tabla[fichas].sum(axis=0) / len(fichas)).tolist())
    json.dump(esperados, sys.stdout)


main()
