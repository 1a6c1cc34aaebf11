package org.vantor.aa;

/** Where an operation stands (AA_USEROP_*). */
public enum OperationStatus {
    /** the bundler does not know it and there is no receipt */
    UNKNOWN,
    /** known to the bundler, not yet included */
    PENDING,
    /** a receipt exists */
    INCLUDED
}
