-- A conversation's burst is read by agent and customer address while its reply waits out the customer's silence,
-- every few seconds for each waiting conversation. Without this index the read searched the agent's whole inbox and
-- sorted it, on the store connection that landing needs too.

-- up

CREATE INDEX dulvo_inbox_rafaga ON dulvo_inbox (agente_id, remote_jid)

-- down

DROP INDEX dulvo_inbox_rafaga
