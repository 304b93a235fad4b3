-- The words of every document chunk, so that a reply can rank an agent's chunks by the customer's words without the
-- embeddings model. The index keeps no copy of the text: it reads it from the chunks, and the triggers keep the two in
-- step whatever writes or deletes a chunk (the indexer, a document's deletion through its cascade). Case and accents
-- fold away on both sides, ñ included.

-- up

CREATE VIRTUAL TABLE dulvo_documento_palabras USING fts5 (
  chunk_text,
  content = 'dulvo_documento_chunks',
  content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2'
)

INSERT INTO dulvo_documento_palabras (dulvo_documento_palabras) VALUES ('rebuild')

CREATE TRIGGER dulvo_documento_palabras_alta
AFTER INSERT ON dulvo_documento_chunks
BEGIN
  INSERT INTO dulvo_documento_palabras (rowid, chunk_text) VALUES (NEW.id, NEW.chunk_text);
END

CREATE TRIGGER dulvo_documento_palabras_baja
AFTER DELETE ON dulvo_documento_chunks
BEGIN
  INSERT INTO dulvo_documento_palabras (dulvo_documento_palabras, rowid, chunk_text)
  VALUES ('delete', OLD.id, OLD.chunk_text);
END

CREATE TRIGGER dulvo_documento_palabras_cambio
AFTER UPDATE OF id, chunk_text ON dulvo_documento_chunks
BEGIN
  INSERT INTO dulvo_documento_palabras (dulvo_documento_palabras, rowid, chunk_text)
  VALUES ('delete', OLD.id, OLD.chunk_text);
  INSERT INTO dulvo_documento_palabras (rowid, chunk_text) VALUES (NEW.id, NEW.chunk_text);
END

-- down

DROP TRIGGER dulvo_documento_palabras_cambio

DROP TRIGGER dulvo_documento_palabras_baja

DROP TRIGGER dulvo_documento_palabras_alta

DROP TABLE dulvo_documento_palabras
