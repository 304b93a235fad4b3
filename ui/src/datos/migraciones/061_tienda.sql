-- Store ordering: where an agent's prices come from, the link between a conversation and the linked store, the
-- messages shown to the store in insertion order, and the purchase flows of a store conversation.

-- up

ALTER TABLE dulvo_agente_config ADD COLUMN price_source TEXT NOT NULL DEFAULT 'documents' CHECK (price_source IN ('documents', 'store'))

CREATE TABLE dulvo_tienda_conversaciones (
  conversacion_id TEXT NOT NULL,
  cuenta_ref TEXT NOT NULL CHECK (length(cuenta_ref) > 0),
  canal TEXT NOT NULL DEFAULT 'local' CHECK (canal IN ('local', 'nube')),
  conversation_ref TEXT NOT NULL UNIQUE CHECK (length(conversation_ref) = 36),
  PRIMARY KEY (conversacion_id, cuenta_ref)
)

CREATE TABLE dulvo_tienda_mensajes (
  orden INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL,
  conversacion_id TEXT NOT NULL,
  cuenta_ref TEXT NOT NULL,
  direction TEXT NOT NULL CHECK (direction IN ('inbound', 'outbound')),
  automatic INTEGER NOT NULL CHECK (automatic IN (0, 1)),
  status TEXT NOT NULL CHECK (status IN ('sent', 'delivered', 'read', 'failed', 'pending', 'unknown')),
  message_type TEXT NOT NULL DEFAULT 'text',
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (conversacion_id, cuenta_ref, id)
)

CREATE INDEX dulvo_tienda_mensajes_conversacion ON dulvo_tienda_mensajes (conversacion_id, cuenta_ref, orden)

CREATE TABLE dulvo_tienda_compras (
  secuencia INTEGER PRIMARY KEY AUTOINCREMENT,
  summary_ref TEXT NOT NULL UNIQUE CHECK (length(summary_ref) = 36),
  conversation_ref TEXT NOT NULL REFERENCES dulvo_tienda_conversaciones (conversation_ref) ON DELETE CASCADE,
  cuenta_ref TEXT NOT NULL,
  estado TEXT NOT NULL CHECK (estado IN ('por_presentar', 'presentado', 'creando', 'incierto', 'pedido', 'pagado', 'total_pendiente', 'cancelado', 'reemplazado')),
  resumen_text TEXT NOT NULL,
  total_text TEXT NOT NULL DEFAULT '',
  resultado TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(resultado)),
  presentado_orden INTEGER,
  turno_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

CREATE INDEX dulvo_tienda_compras_conversacion ON dulvo_tienda_compras (conversation_ref, cuenta_ref, secuencia)

-- down

DROP INDEX dulvo_tienda_compras_conversacion

DROP TABLE dulvo_tienda_compras

DROP INDEX dulvo_tienda_mensajes_conversacion

DROP TABLE dulvo_tienda_mensajes

DROP TABLE dulvo_tienda_conversaciones

ALTER TABLE dulvo_agente_config DROP COLUMN price_source
