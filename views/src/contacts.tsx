// The address book: its list dialog and the editor of one entry.
import { Pencil, Trash2, UserPlus } from "lucide";
import type { AddressBookEntry, ViewModel } from "./protocol";
import { nameField, trimmed } from "./fields";
import { Icon } from "./icon";
import { send, set } from "./store";
import { CopyButton, Dialog, DialogHeader, TextField } from "./ui";

/// The address book name of `address` (case aside), "" when it has none.
export function contactName(m: ViewModel, address: string): string {
  const a = address.toLowerCase();
  return (m.addressBook ?? []).find((e) => e.address.toLowerCase() === a)?.name ?? "";
}

/// Opens the editor for `address` ("" for a new entry), with its name when it has one.
export function editContact(address: string) {
  send({ type: "action", name: "editContact", args: { address } });
}

// One entry with copy, edit and delete; delete asks first.
function ContactRow({ entry: e }: { entry: AddressBookEntry }) {
  return (
    <div class="book-row" role="listitem">
      <div class="book-text">
        <div class="book-name">{e.name}</div>
        <div class="book-address mono">{e.address}</div>
      </div>
      <span class="book-buttons">
        <CopyButton
          what="address"
          value={e.address}
          label="Address"
          size={14}
          tooltip={`Copy address of ${e.name}`}
        />
        <button
          type="button"
          class="icon-btn"
          title={`Edit ${e.name}`}
          aria-label={`Edit ${e.name}`}
          onClick={() => editContact(e.address)}
        >
          <Icon icon={Pencil} size={14} />
        </button>
        <button
          type="button"
          class="icon-btn danger"
          title={`Delete ${e.name}`}
          aria-label={`Delete ${e.name}`}
          onClick={() => set("contactDeleteAsking", e.address)}
        >
          <Icon icon={Trash2} size={14} />
        </button>
      </span>
    </div>
  );
}

// The entry's row while its deletion is asked about: Keep (or Escape) or Delete.
function DeleteQuestion({ entry: e, onKeep }: { entry: AddressBookEntry; onKeep: () => void }) {
  const remove = () =>
    send({ type: "action", name: "deleteContact", args: { address: e.address } });
  return (
    <div class="book-row book-asking" role="listitem">
      <div class="book-text">
        <div class="book-name">Delete {e.name}?</div>
        <div class="book-address mono">{e.address}</div>
      </div>
      <span class="book-buttons">
        <button type="button" class="btn-mini" onClick={onKeep}>
          Keep
        </button>
        <button type="button" class="btn-mini danger" onClick={remove}>
          Delete
        </button>
      </span>
    </div>
  );
}

/// Every named recipient with copy, edit and delete.
export function AddressBookDialog({ m }: { m: ViewModel }) {
  const done = () => set("addressBookOpen", false);
  const asking = m.contactDeleteAsking;
  const keep = () => set("contactDeleteAsking", "");
  return (
    <Dialog titleId="book-title" onEscape={asking ? keep : done}>
      <DialogHeader id="book-title" title="Address Book" onClose={done} />
      <div class="book-list" role="list">
        {m.addressBook.length === 0 ? (
          <div class="empty">No saved addresses yet.</div>
        ) : (
          m.addressBook.map((e) =>
            asking === e.address ? (
              <DeleteQuestion key={e.address} entry={e} onKeep={keep} />
            ) : (
              <ContactRow key={e.address} entry={e} />
            ),
          )
        )}
      </div>
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={() => editContact("")}>
          <Icon icon={UserPlus} size={14} />
          Add Address
        </button>
        <button type="button" class="btn btn-primary" onClick={done}>
          Done
        </button>
      </div>
    </Dialog>
  );
}

/// The editor of one entry: its address and name.
export function ContactDialog({ m }: { m: ViewModel }) {
  const close = () => set("contactOpen", false);
  const save = () => send({ type: "action", name: "saveContact" });
  const known = contactName(m, m.contactAddress) !== "";
  return (
    <Dialog titleId="contact-title" onEscape={close}>
      <DialogHeader
        id="contact-title"
        title={known ? "Edit Address" : "Save Address"}
        onClose={close}
      />
      <div class="form">
        <div class="form-field">
          <label class="label" for="contact-address">
            Address
          </label>
          <TextField
            m={m}
            id="contact-address"
            field="contactAddress"
            rule={trimmed}
            placeholder="0x..."
            class="tall mono"
            onEnter={save}
          />
        </div>
        <div class="form-field">
          <label class="label" for="contact-name">
            Name
          </label>
          <TextField
            m={m}
            id="contact-name"
            field="contactName"
            rule={nameField}
            placeholder="e.g. Alice"
            class="tall"
            onEnter={save}
          />
        </div>
      </div>
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={close}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" onClick={save}>
          Save
        </button>
      </div>
    </Dialog>
  );
}
