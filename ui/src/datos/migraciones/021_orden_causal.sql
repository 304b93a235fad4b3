-- Messages get their causal position in the conversation. Existing messages are numbered 1, 2, 3 ... per
-- conversation in creation order, ties broken by id; from then on every writer must give it and may never move it.

-- up

ALTER TABLE dulvo_mensajes ADD COLUMN orden INTEGER

UPDATE dulvo_mensajes
SET orden = (
  SELECT count(*) FROM dulvo_mensajes AS previo
  WHERE previo.conversacion_id = dulvo_mensajes.conversacion_id
    AND (previo.created_at < dulvo_mensajes.created_at
         OR (previo.created_at = dulvo_mensajes.created_at AND previo.id <= dulvo_mensajes.id))
)

CREATE UNIQUE INDEX dulvo_mensajes_orden ON dulvo_mensajes (conversacion_id, orden)

CREATE TRIGGER dulvo_mensajes_orden_obligatorio
BEFORE INSERT ON dulvo_mensajes
WHEN NEW.orden IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes.orden es obligatorio: lo asigna el escritor (3g/6e) con siguienteOrden');
END

CREATE TRIGGER dulvo_mensajes_orden_congelado
BEFORE UPDATE OF orden ON dulvo_mensajes
WHEN NEW.orden IS NOT OLD.orden
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes.orden es la clave causal: se escribe una vez y no se mueve');
END

-- down

DROP TRIGGER dulvo_mensajes_orden_congelado

DROP TRIGGER dulvo_mensajes_orden_obligatorio

DROP INDEX dulvo_mensajes_orden

ALTER TABLE dulvo_mensajes DROP COLUMN orden
