#pragma once
// The token that lets the transfer registry act: made at the end of engine
// start-up and deleted at shut-down. Transfer-state notes of the daemon and
// installs from the download service are handled only while it exists.

void KADCreateTransferToken();
void KADDeleteTransferToken();
bool KADTransferTokenExists();
